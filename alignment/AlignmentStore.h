// Where the alignment of a video and a data file is kept between runs: a sidecar
// "<video>.seismara.json" beside the video when its folder can be written, else a file of the same
// content in the user's data folder. A sidecar holds one alignment per data file, each keyed by the
// size and modification time of both files: a changed video or data file finds no alignment.
#pragma once

#include "SyncPointFit.h"
#include "TimeMapping.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace alignment {

// What tells one version of a file from another.
struct FileKey {
    uint64_t Size = 0;
    int64_t ModifiedNs = 0;
    bool operator==(const FileKey&) const = default;
};
// Throws EAlignmentError when the file cannot be looked at.
FileKey KeyOf(const std::filesystem::path& file);

struct StoredAlignment {
    TimeMapping Mapping;
    // The sync points the mapping was fitted to (none for an alignment found from the sound).
    std::vector<SyncPoint> SyncPoints;
    // Found from the sound: its confidence and the impacts it matched.
    bool FromSound = false;
    double Confidence = 0.0;
    uint64_t Events = 0;
    bool operator==(const StoredAlignment&) const = default;
};

// The sidecar's text as read from disk: the alignment stored for that data file, or none when the
// text is not a sidecar, is of another video version, or holds nothing for that data file.
std::optional<StoredAlignment> ReadSidecarText(std::string_view text, const FileKey& video,
                                               const FileKey& data);
// The sidecar's text with the alignment for that data file put in (replacing one for the same key);
// existing text of another video version, or that is no sidecar, is replaced wholesale.
std::string WriteSidecarText(std::string_view existing, const FileKey& video, const FileKey& data,
                             const StoredAlignment& alignment);
// The text without the entry for that data file; empty when nothing else is left.
std::string RemoveFromSidecarText(std::string_view existing, const FileKey& video, const FileKey& data);

// The user's data folder for Seismara: $XDG_DATA_HOME/Ondexa/Seismara, or
// ~/.local/share/Ondexa/Seismara.
std::filesystem::path DefaultUserDataFolder();

class AlignmentStore {
public:
    explicit AlignmentStore(std::filesystem::path userDataFolder = DefaultUserDataFolder());

    std::filesystem::path SidecarBeside(const std::filesystem::path& video) const;
    // In the user's data folder: named after the video's absolute path, so videos of one name in two
    // folders keep apart.
    std::filesystem::path SidecarInUserFolder(const std::filesystem::path& video) const;

    // Beside the video first, then the user's data folder. Unreadable files count as absent.
    std::optional<StoredAlignment> Load(const std::filesystem::path& video,
                                        const std::filesystem::path& data) const;
    // Returns the sidecar written. Throws EAlignmentError when neither place can be written.
    std::filesystem::path Save(const std::filesystem::path& video, const std::filesystem::path& data,
                               const StoredAlignment& alignment) const;
    // Forgets the pair's alignment in both places ("Reset alignment").
    void Clear(const std::filesystem::path& video, const std::filesystem::path& data) const;

private:
    std::filesystem::path userFolder_;
};

} // namespace alignment
