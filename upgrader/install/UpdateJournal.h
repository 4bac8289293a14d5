// The backup journal's text: every step of an update run, written before the step happens, read back
// by the run's rollback or by a later start's recovery. One '\n'-ended line each:
//   patchwell-backup-journal 1
//   F <device> <inode>     the application folder the run changed (the line after the header)
//   H <name>               a held backup the run adopted into its own backup folder
//   K <index> <path>       the file at path was kept as backup file <index> before being replaced
//   C <path>               the run created path (a file, link or folder)
// Paths are relative to the application folder, '/'-separated, each part an ordinary name, never
// one of the updater's backup folders; '%', CR and LF are escaped as %25, %0D and %0A. A last line
// without its line end was cut by a crash before its fsync returned: the step it announces never
// began, so it is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One K or C line: a path the run created, or one it kept as backup file `index` before replacing it.
struct JournalRecord {
    bool created = false;
    int index = -1;
    std::string relative;
};

// Which folder a journal belongs to: the folder's device and inode.
struct JournalFolder {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const JournalFolder&) const = default;
};

struct UpdateJournal {
    std::optional<JournalFolder> folder; // absent only while nothing was recorded yet
    std::vector<JournalRecord> records;  // in the order the steps happened
    std::vector<std::string> held;       // the held backups adopted, by name
};

// Whether a journal path names something strictly inside the folder and outside its backups.
bool IsSafeJournalPath(std::string_view relative);

// The journal, or nullopt when it is not one (another header, an unknown or malformed line, a path
// that is not safe, records without the folder line).
std::optional<UpdateJournal> ParseUpdateJournal(std::string_view text);

// The lines a run writes: header and folder first, then one per step.
std::string JournalHeaderLines(const JournalFolder& folder);
std::string JournalRecordLine(const JournalRecord& record);
std::string JournalHeldLine(const std::string& name);
