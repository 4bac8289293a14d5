// The sidecar: what is saved comes back for the same pair of files, and only for it.
#include "AlignmentStore.h"

#include "ScratchDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using alignment::AlignmentStore;
using alignment::FileKey;
using alignment::StoredAlignment;

// The stream is a temporary, so it is closed and the text flushed at the end of this statement,
// before the caller reads the file or its time.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

StoredAlignment MarkedAlignment() {
    StoredAlignment a;
    a.Mapping = {-1.234, 210.0};
    a.SyncPoints = {{10.04, 8.808}, {300.0, 298.829}, {0.1 + 0.2, -0.934}};
    return a;
}

// This alignment has no sync points, so its round trip covers FromSound, Confidence and Events
// instead.
StoredAlignment SoundAlignment() {
    StoredAlignment a;
    a.Mapping = {27.25, -480.5};
    a.FromSound = true;
    a.Confidence = 0.83;
    a.Events = 57;
    return a;
}

struct Files {
    // Members are built in declaration order, and dir must come first because the paths and the
    // store below are made from it.
    ScratchDir dir{"sidecar"};
    std::filesystem::path video = dir / "take 1.mp4";
    std::filesystem::path data = dir / "run.vdf";
    std::filesystem::path otherData = dir / "other.vdf";
    AlignmentStore store{dir / "user-data"};
    // Each file is written before any save, so the pair has a size and a modification time when it
    // is saved, and a later change to either can be seen.
    Files() {
        WriteFile(video, "not really a video");
        WriteFile(data, "data");
        WriteFile(otherData, "other data");
    }
};

TEST(AlignmentStore, RoundTripBesideTheVideo) {
    Files f;
    EXPECT_FALSE(f.store.Load(f.video, f.data));
    // Save returns the path it wrote: the video's full name with .seismara.json appended, in the
    // video's own folder.
    EXPECT_EQ(f.store.Save(f.video, f.data, MarkedAlignment()), f.dir / "take 1.mp4.seismara.json");
    EXPECT_TRUE(std::filesystem::exists(f.dir / "take 1.mp4.seismara.json"));
    // Load yields an optional, and comparing it with a value is true only when it holds an equal
    // alignment.
    EXPECT_EQ(f.store.Load(f.video, f.data), MarkedAlignment());
    // Doubles come back exactly (0.1 + 0.2 included).
    EXPECT_EQ(f.store.Load(f.video, f.data)->SyncPoints[2].VideoSeconds, 0.1 + 0.2);

    // One sidecar keeps an alignment per data file; saving again replaces only that one.
    f.store.Save(f.video, f.otherData, SoundAlignment());
    EXPECT_EQ(f.store.Load(f.video, f.otherData), SoundAlignment());
    EXPECT_EQ(f.store.Load(f.video, f.data), MarkedAlignment());
    StoredAlignment changed = MarkedAlignment();
    // Dropping the last sync point makes the replacement differ from the first save, so the check
    // below can tell that it was rewritten.
    changed.SyncPoints.pop_back();
    f.store.Save(f.video, f.data, changed);
    EXPECT_EQ(f.store.Load(f.video, f.data), changed);
    EXPECT_EQ(f.store.Load(f.video, f.otherData), SoundAlignment());

    // Reset forgets one pair; the sidecar goes with the last.
    f.store.Clear(f.video, f.data);
    EXPECT_FALSE(f.store.Load(f.video, f.data));
    EXPECT_EQ(f.store.Load(f.video, f.otherData), SoundAlignment());
    f.store.Clear(f.video, f.otherData);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "take 1.mp4.seismara.json"));
}

TEST(AlignmentStore, AChangedFileFindsNoAlignment) {
    struct Case {
        const char* label;
        bool touchVideo;
        bool grow;
    };
    // Each case takes a fresh Files and saves first, so only the one change made in that case can
    // make the load below fail.
    for (const Case c : {Case{"data rewritten, same size, new time", false, false},
                         Case{"data grown", false, true}, Case{"video rewritten, same size", true, false}}) {
        SCOPED_TRACE(c.label);
        Files f;
        f.store.Save(f.video, f.data, MarkedAlignment());
        const auto& changed = c.touchVideo ? f.video : f.data;
        if (c.grow) {
            std::ofstream(changed, std::ios::app) << "more";
        } else {
            // Moving the time 3 s ahead keeps the bytes and the size as they were, so only the
            // time tells the two versions apart.
            const auto when = std::filesystem::last_write_time(changed);
            std::filesystem::last_write_time(changed, when + std::chrono::seconds(3));
        }
        EXPECT_FALSE(f.store.Load(f.video, f.data));
    }
}

TEST(AlignmentStore, FallsBackToTheUserDataFolder) {
    Files f;
    // A folder where the sidecar would go: no one, not even root, can rename a file over it.
    std::filesystem::create_directories(f.dir / "take 1.mp4.seismara.json" / "blocked");
    const auto written = f.store.Save(f.video, f.data, SoundAlignment());
    // With a folder blocking the sidecar path, Save writes to the user-data copy and returns that
    // path instead.
    EXPECT_EQ(written, f.store.SidecarInUserFolder(f.video));
    EXPECT_EQ(written.parent_path(), f.dir / "user-data" / "alignments");
    EXPECT_EQ(f.store.Load(f.video, f.data), SoundAlignment());
    // Two videos of one name in different folders keep apart.
    std::filesystem::create_directories(f.dir / "elsewhere");
    // The user-folder path depends on more than the file name, since the same name in another
    // folder gets a different path.
    EXPECT_NE(f.store.SidecarInUserFolder(f.dir / "elsewhere" / "take 1.mp4"), written);
    f.store.Clear(f.video, f.data);
    EXPECT_FALSE(f.store.Load(f.video, f.data));
}

TEST(AlignmentStore, ReadsOnlyWellFormedSidecarsOfTheSameFiles) {
    const FileKey video{100, 5}, data{200, 7};
    const std::string good = alignment::WriteSidecarText("", video, data, MarkedAlignment());
    ASSERT_EQ(alignment::ReadSidecarText(good, video, data), MarkedAlignment());
    // Replaces the first occurrence of from in the good text. EXPECT_NE flags a snippet that is
    // not there, because the unchanged text would then read fine and the case would test nothing.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    struct Case {
        const char* label;
        std::string text;
    };
    // Every case must read as nothing. The list case appends a closing brace so its text stays
    // valid JSON and is refused for its shape, not its syntax. The backward clock has a scale of 1
    // + (-2000000 × 1e-6) = -1.
    const Case cases[] = {
        {"empty", ""},
        {"not JSON", "{\"format\": "},
        {"an array", "[1, 2]"},
        {"another format", replaced("seismara-alignment", "other")},
        {"a later version", replaced("\"version\": 1", "\"version\": 2")},
        {"another video time", replaced("\"modified_ns\": 5", "\"modified_ns\": 6")},
        {"offset as text", replaced("\"offset_seconds\": -1.234", "\"offset_seconds\": \"-1.234\"")},
        {"a clock that runs backwards", replaced("\"rate_ppm\": 210.0", "\"rate_ppm\": -2000000.0")},
        {"a sync point without data time", replaced("\"data_seconds\": 8.808", "\"x\": 8.808")},
        {"alignments not a list", replaced("\"alignments\": [", "\"alignments\": {\"a\": [") + "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(alignment::ReadSidecarText(c.text, video, data));
    }
    // The data key differs only in its second member (7 against 8), so a changed data-file time
    // alone is enough to refuse.
    EXPECT_FALSE(alignment::ReadSidecarText(good, video, FileKey{200, 8}));
    // A sidecar of another video version is replaced wholesale when a new alignment is saved.
    const std::string rewritten = alignment::WriteSidecarText(good, FileKey{101, 5}, data, SoundAlignment());
    EXPECT_FALSE(alignment::ReadSidecarText(rewritten, video, data));
    EXPECT_EQ(alignment::ReadSidecarText(rewritten, FileKey{101, 5}, data), SoundAlignment());
}

} // namespace
