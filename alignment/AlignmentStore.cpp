/*
 * Keeps alignments between runs as JSON sidecar files. Three text functions parse, validate and
 * rewrite a sidecar's text; each matches the video's key at the root and the data file's key
 * inside an entry of the "alignments" array. File helpers read at most kLargestSidecar bytes and
 * write through a temporary file that is renamed into place. AlignmentStore tries the sidecar
 * beside the video first and one in the user's folder second; that second one is named by a hash
 * of the video's absolute path. Save falls back to the user folder only when writing beside the
 * video fails, and otherwise removes the pair's entry from the user folder.
 */
#include "AlignmentStore.h"

#include "AlignmentError.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace alignment {
namespace {

using nlohmann::json;

constexpr const char* kFormatName = "seismara-alignment";
constexpr int kFormatVersion = 1;
// A sidecar is a few kilobytes; anything far larger is not one, and is not read into memory.
constexpr std::uintmax_t kLargestSidecar = 4u << 20;
// Sync points beyond this many in one entry are not one user's marks.
constexpr size_t kMostSyncPoints = 10000;

json KeyJson(const FileKey& key) {
    return {{"size", key.Size}, {"modified_ns", key.ModifiedNs}};
}

// A key matches only when both fields are present, size is a non-negative integer and modified_ns
// an integer, and both equal the FileKey; a floating or negative size never matches.
bool KeyMatches(const json& node, const FileKey& key) {
    if (!node.is_object())
        return false;
    const auto size = node.find("size");
    const auto modified = node.find("modified_ns");
    return size != node.end() && modified != node.end() && size->is_number_unsigned() &&
           modified->is_number_integer() && size->get<uint64_t>() == key.Size &&
           modified->get<int64_t>() == key.ModifiedNs;
}

json ParseSidecar(std::string_view text) {
    json root = json::parse(text.begin(), text.end(), nullptr, false);
    // Every failure returns a null json: unparsable text (parse runs without exceptions and yields
    // a discarded value), a wrong format name or version, or a missing video object or alignments
    // array. Callers test for it with is_null.
    if (root.is_discarded() || !root.is_object() || root.value("format", json()) != kFormatName ||
        root.value("version", json()) != kFormatVersion || !root.contains("video") ||
        !root["video"].is_object() || !root.contains("alignments") || !root["alignments"].is_array())
        return json();
    return root;
}

std::optional<double> FiniteNumber(const json& node, const char* name) {
    const auto it = node.find(name);
    if (it == node.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// The whole entry is rejected when the mapping is missing, non-finite or out of range, or when any
// sync point is malformed. A missing from_sound leaves FromSound false, and a missing confidence
// reads as 0.
std::optional<StoredAlignment> EntryAlignment(const json& entry) {
    StoredAlignment a;
    const auto mapping = entry.find("mapping");
    if (mapping == entry.end() || !mapping->is_object())
        return std::nullopt;
    const auto offset = FiniteNumber(*mapping, "offset_seconds");
    const auto rate = FiniteNumber(*mapping, "rate_ppm");
    // A rate of -10⁶ ppm or below would stop or reverse the data's clock.
    if (!offset || !rate || *rate <= -1e6 + 1 || *rate >= 1e6)
        return std::nullopt;
    a.Mapping = {*offset, *rate};
    // sync_points is optional, but when present, more than kMostSyncPoints items reject the entry
    // before any point is read.
    if (const auto points = entry.find("sync_points"); points != entry.end()) {
        if (!points->is_array() || points->size() > kMostSyncPoints)
            return std::nullopt;
        for (const json& p : *points) {
            if (!p.is_object())
                return std::nullopt;
            const auto video = FiniteNumber(p, "video_seconds");
            const auto data = FiniteNumber(p, "data_seconds");
            if (!video || !data)
                return std::nullopt;
            a.SyncPoints.push_back({*video, *data});
        }
    }
    if (const auto sound = entry.find("from_sound"); sound != entry.end() && sound->is_object()) {
        a.FromSound = true;
        a.Confidence = FiniteNumber(*sound, "confidence").value_or(0.0);
        if (const auto events = sound->find("events"); events != sound->end() && events->is_number_unsigned())
            a.Events = events->get<uint64_t>();
    }
    return a;
}

// sync_points is always written, even when empty, while from_sound is written only when FromSound
// is set; these are the same fields EntryAlignment reads back.
json EntryJson(const FileKey& data, const StoredAlignment& a) {
    json entry = {
        {"data", KeyJson(data)},
        {"mapping", {{"offset_seconds", a.Mapping.OffsetSeconds}, {"rate_ppm", a.Mapping.RatePpm}}}};
    json points = json::array();
    for (const SyncPoint& p : a.SyncPoints)
        points.push_back({{"video_seconds", p.VideoSeconds}, {"data_seconds", p.DataSeconds}});
    entry["sync_points"] = std::move(points);
    if (a.FromSound)
        entry["from_sound"] = {{"confidence", a.Confidence}, {"events", a.Events}};
    return entry;
}

// A missing file, a size error or a file above the limit all give nullopt. Load then treats the
// sidecar as absent, and StoreIn starts from empty text.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kLargestSidecar)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written to a temporary file in the same folder and renamed over the sidecar, so a crash leaves the
// old sidecar or the new one, never half of one.
bool WriteWhole(const std::filesystem::path& path, const std::string& text) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // The process id in the temporary name keeps two processes saving the same sidecar from
    // sharing one temporary file.
    const std::filesystem::path temporary = path.string() + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << text;
        out.flush();
        // flush leaves the stream failed when the text was not fully written; the partial
        // temporary is then deleted and the old sidecar stays untouched.
        if (!out) {
            out.close();
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::rename(temporary, path, error);
    // A failed rename leaves the old sidecar in place and only deletes the temporary file.
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

bool StoreIn(const std::filesystem::path& sidecar, const FileKey& video, const FileKey& data,
             const StoredAlignment& alignment) {
    // Unreadable or oversized existing text counts as empty, and WriteSidecarText then starts a
    // fresh sidecar holding just this entry.
    const std::string existing = ReadSmallFile(sidecar).value_or(std::string());
    return WriteWhole(sidecar, WriteSidecarText(existing, video, data, alignment));
}

void RemoveFrom(const std::filesystem::path& sidecar, const FileKey& video, const FileKey& data) {
    const std::optional<std::string> existing = ReadSmallFile(sidecar);
    // An unreadable sidecar is left alone.
    if (!existing)
        return;
    const std::string rest = RemoveFromSidecarText(*existing, video, data);
    std::error_code error;
    // An empty result deletes the file. Unchanged text (another video version, or no entry for
    // this data file) is not rewritten.
    if (rest.empty())
        std::filesystem::remove(sidecar, error);
    else if (rest != *existing)
        WriteWhole(sidecar, rest);
}

// FNV-1a, 64 bits: a stable name for a path (std::hash may differ between builds).
uint64_t PathHash(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

FileKey KeyOf(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        throw EAlignmentError("Cannot look at \"" + file.string() + "\": " + std::strerror(errno));
    // The modification time is in nanoseconds: 12 s and 500 ns give 12000000500.
    return {uint64_t(info.st_size), int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::optional<StoredAlignment> ReadSidecarText(std::string_view text, const FileKey& video,
                                               const FileKey& data) {
    const json root = ParseSidecar(text);
    if (root.is_null() || !KeyMatches(root["video"], video))
        return std::nullopt;
    // The first entry whose data key matches is returned; the write and remove functions drop any
    // earlier entry with that key, so text they produce holds at most one.
    for (const json& entry : root["alignments"])
        if (entry.is_object() && entry.contains("data") && KeyMatches(entry["data"], data))
            return EntryAlignment(entry);
    return std::nullopt;
}

std::string WriteSidecarText(std::string_view existing, const FileKey& video, const FileKey& data,
                             const StoredAlignment& alignment) {
    json root = ParseSidecar(existing);
    // Entries of another video version are dropped along with the root, since none of them can
    // match this video's key again.
    if (root.is_null() || !KeyMatches(root["video"], video))
        root = {{"format", kFormatName},
                {"version", kFormatVersion},
                {"video", KeyJson(video)},
                {"alignments", json::array()}};
    json kept = json::array();
    // The matching entry is left out and the new one appended last, which replaces it; the other
    // entries are moved out because root["alignments"] is overwritten right after.
    for (json& entry : root["alignments"])
        if (!(entry.is_object() && entry.contains("data") && KeyMatches(entry["data"], data)))
            kept.push_back(std::move(entry));
    kept.push_back(EntryJson(data, alignment));
    root["alignments"] = std::move(kept);
    return root.dump(2) + "\n";
}

std::string RemoveFromSidecarText(std::string_view existing, const FileKey& video, const FileKey& data) {
    json root = ParseSidecar(existing);
    if (root.is_null() || !KeyMatches(root["video"], video))
        return std::string(existing);
    json kept = json::array();
    for (json& entry : root["alignments"])
        if (!(entry.is_object() && entry.contains("data") && KeyMatches(entry["data"], data)))
            kept.push_back(std::move(entry));
    // When the removed entry was the only one, empty text tells RemoveFrom to delete the file
    // instead of keeping a sidecar with no alignments.
    if (kept.empty())
        return {};
    root["alignments"] = std::move(kept);
    return root.dump(2) + "\n";
}

std::filesystem::path DefaultUserDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    // XDG_DATA_HOME counts only when it is an absolute path; otherwise HOME is used, and without
    // HOME the system temporary folder.
    if (xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local/share";
    else
        base = std::filesystem::temp_directory_path();
    return base / "Ondexa" / "Seismara";
}

AlignmentStore::AlignmentStore(std::filesystem::path userDataFolder)
    : userFolder_(std::move(userDataFolder)) {}

std::filesystem::path AlignmentStore::SidecarBeside(const std::filesystem::path& video) const {
    // The suffix is appended to the whole file name, so the video's extension is kept in the
    // sidecar's name.
    return video.string() + ".seismara.json";
}

std::filesystem::path AlignmentStore::SidecarInUserFolder(const std::filesystem::path& video) const {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(video, error);
    char name[64];
    // The hash prints as 16 zero-padded hex digits after the video's own file name, so two
    // same-named videos in different folders get different sidecars.
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(PathHash(absolute.string())));
    return userFolder_ / "alignments" / (video.filename().string() + "-" + name + ".seismara.json");
}

std::optional<StoredAlignment> AlignmentStore::Load(const std::filesystem::path& video,
                                                    const std::filesystem::path& data) const {
    FileKey videoKey, dataKey;
    try {
        // When either file cannot be looked at, there can be no alignment for the pair, so Load
        // gives none instead of throwing.
        videoKey = KeyOf(video);
        dataKey = KeyOf(data);
    } catch (const EAlignmentError&) {
        return std::nullopt;
    }
    // The sidecar beside the video wins; a sidecar of another video version, or one without this
    // data file, lets the search go on to the user folder.
    for (const auto& sidecar : {SidecarBeside(video), SidecarInUserFolder(video)})
        if (const auto text = ReadSmallFile(sidecar))
            if (auto found = ReadSidecarText(*text, videoKey, dataKey))
                return found;
    return std::nullopt;
}

std::filesystem::path AlignmentStore::Save(const std::filesystem::path& video,
                                           const std::filesystem::path& data,
                                           const StoredAlignment& alignment) const {
    // Unlike Load and Clear, Save lets KeyOf's EAlignmentError reach the caller.
    const FileKey videoKey = KeyOf(video), dataKey = KeyOf(data);
    const std::filesystem::path beside = SidecarBeside(video);
    if (StoreIn(beside, videoKey, dataKey, alignment)) {
        // An older alignment kept in the user's folder while this folder was read-only must not come
        // back once this sidecar goes.
        RemoveFrom(SidecarInUserFolder(video), videoKey, dataKey);
        return beside;
    }
    const std::filesystem::path inUserFolder = SidecarInUserFolder(video);
    // Reached only when the folder beside the video could not be written.
    if (StoreIn(inUserFolder, videoKey, dataKey, alignment))
        return inUserFolder;
    throw EAlignmentError("Cannot save the alignment of \"" + video.filename().string() + "\" in \"" +
                          video.parent_path().string() + "\" or in \"" + inUserFolder.parent_path().string() +
                          "\"");
}

void AlignmentStore::Clear(const std::filesystem::path& video, const std::filesystem::path& data) const {
    FileKey videoKey, dataKey;
    try {
        videoKey = KeyOf(video);
        dataKey = KeyOf(data);
    } catch (const EAlignmentError&) {
        return;
    }
    // Both places are cleared, because either may hold an entry for the pair.
    RemoveFrom(SidecarBeside(video), videoKey, dataKey);
    RemoveFrom(SidecarInUserFolder(video), videoKey, dataKey);
}

} // namespace alignment
