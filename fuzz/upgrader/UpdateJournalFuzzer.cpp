// Feeds arbitrary bytes to the backup journal's reader, as a journal planted in the application
// folder could be. Whatever it accepts must be safe to undo: every path strictly inside the folder and
// outside its backups, every adopted backup a held backup's name; and it must read back the same
// from the lines a run would write for it.
#include "UpdateJournal.h"
#include "UpdateTransaction.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<UpdateJournal> journal = ParseUpdateJournal(bytes);
    if (!journal)
        return 0;
    if (!journal->folder && (!journal->records.empty() || !journal->held.empty()))
        std::abort(); // steps without the folder they belong to
    for (const auto& r : journal->records)
        if (!IsSafeJournalPath(r.relative) || (!r.created && r.index < 0))
            std::abort();
    for (const auto& name : journal->held)
        if (UpdateTransaction::HeldNumber(name) < 0)
            std::abort();
    if (!journal->folder)
        return 0;
    std::string text = JournalHeaderLines(*journal->folder);
    for (const auto& name : journal->held)
        text += JournalHeldLine(name);
    for (const auto& r : journal->records)
        text += JournalRecordLine(r);
    const std::optional<UpdateJournal> again = ParseUpdateJournal(text);
    if (!again || again->folder != journal->folder || again->held != journal->held ||
        again->records.size() != journal->records.size())
        std::abort();
    for (size_t i = 0; i < journal->records.size(); ++i)
        if (again->records[i].created != journal->records[i].created ||
            again->records[i].index != journal->records[i].index ||
            again->records[i].relative != journal->records[i].relative)
            std::abort();
    return 0;
}
