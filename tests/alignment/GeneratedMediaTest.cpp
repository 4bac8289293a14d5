// Alignments of generated media: a video whose sound clicks at each impact and a data file that rings
// at the same moments, with a known offset and clock rate; and unrelated pairs that must be refused.
#include "AlignFiles.h"
#include "AlignmentError.h"
#include "ExpectRaises.h"
#include "ScratchDir.h"
#include "SoundTrack.h"
#include "TestCommand.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// One frame at 25 frames a second: the mapping must put every frame on its own data.
constexpr double kFrameSeconds = 0.040;

struct MediaCase {
    const char* label;
    unsigned seed;
    double duration, offset, ratePpm;
    bool unrelated;
};

void MakeMedia(const std::filesystem::path& folder, const MediaCase& c) {
    char arguments[256];
    std::snprintf(arguments, sizeof arguments, " --seed %u --duration %.1f --offset %.3f --rate-ppm %.1f%s",
                  c.seed, c.duration, c.offset, c.ratePpm, c.unrelated ? " --unrelated" : "");
    CommandOutput(std::string("/usr/bin/python3 '") + MEDIA_GENERATOR + "' --vdftool '" + VDFTOOL_PATH +
                  "' --out '" + folder.string() + "'" + arguments + " 2>&1");
}

TEST(AlignFromSound, GeneratedCases) {
    // Two minutes each (the shortest recordings, with the fewest impacts to go on), offsets and rates
    // at both ends of what cameras and loggers show; a tenth of the impacts is missing from each side.
    const MediaCase cases[] = {
        {"data ahead, logger fast", 11, 120, 27.3, 430.0, false},
        {"data behind, logger slow", 12, 120, -29.1, -470.0, false},
        {"near zero, no drift", 13, 120, 0.35, 0.0, false},
        {"unrelated recordings", 14, 120, 5.0, 100.0, true},
        {"unrelated recordings again", 15, 150, -8.0, -50.0, true},
    };
    for (const MediaCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir("align-media");
        MakeMedia(dir.path(), c);
        const alignment::AlignResult result =
            alignment::AlignVideoWithDataFile((dir / "video.mp4").string(), (dir / "data.vdf").string());
        if (c.unrelated) {
            EXPECT_FALSE(result.Confident)
                << "confidence " << result.Confidence << ", " << result.Events << " events";
            continue;
        }
        ASSERT_TRUE(result.Confident)
            << "confidence " << result.Confidence << ", " << result.Events << " events";
        EXPECT_GE(result.Events, 8u);
        const alignment::TimeMapping truth{c.offset, c.ratePpm};
        for (double videoSeconds : {0.0, c.duration}) {
            SCOPED_TRACE(videoSeconds);
            EXPECT_NEAR(result.Mapping.dataTime(videoSeconds), truth.dataTime(videoSeconds), kFrameSeconds);
        }
    }
}

TEST(AlignFromSound, WiderSearchFindsALargerOffset) {
    ScratchDir dir("align-media");
    MakeMedia(dir.path(), {"", 21, 120, 75.0, 150.0, false});
    const auto video = (dir / "video.mp4").string(), data = (dir / "data.vdf").string();
    alignment::AlignOptions options;
    EXPECT_FALSE(alignment::AlignVideoWithDataFile(video, data, options).Confident);
    options.SearchSeconds = 90;
    const alignment::AlignResult wide = alignment::AlignVideoWithDataFile(video, data, options);
    ASSERT_TRUE(wide.Confident);
    EXPECT_NEAR(wide.Mapping.OffsetSeconds, 75.0, kFrameSeconds);
}

TEST(AlignFromSound, AVideoWithoutSoundIsAnError) {
    ScratchDir dir("align-media");
    const auto video = dir / "silent.mp4";
    CommandOutput(
        "ffmpeg -v error -f lavfi -i color=c=gray:s=32x32:r=25:d=2 -c:v libx264 -preset ultrafast '" +
        video.string() + "' 2>&1");
    EXPECT_RAISES(alignment::DecodeSoundTrack(video.string(), 8000), EAlignmentError,
                  "Cannot read the sound of \"" + video.string() + "\": the video has no sound");
    const auto missing = (dir / "missing.mp4").string();
    EXPECT_RAISES(alignment::DecodeSoundTrack(missing, 8000), EAlignmentError,
                  "Cannot read the sound of \"" + missing + "\": No such file or directory");
}

TEST(AlignFromSound, SoundTimesCountFromTheStartOfTheFile) {
    // A tone that starts 1.5 s into the sound; the decoded track has it 1.5 s after its start time.
    ScratchDir dir("align-media");
    const auto video = dir / "tone.mp4";
    CommandOutput("ffmpeg -v error -f lavfi -i color=c=gray:s=32x32:r=25:d=4 -f lavfi -i "
                  "'aevalsrc=0.5*sin(2*PI*440*t)*gte(t\\,1.5):s=48000:d=4' -c:v libx264 -preset ultrafast "
                  "-c:a aac -shortest '" +
                  video.string() + "' 2>&1");
    const alignment::SoundTrack sound = alignment::DecodeSoundTrack(video.string(), 8000);
    EXPECT_EQ(sound.SampleRate, 8000);
    EXPECT_NEAR(sound.DurationSeconds(), 4.0, 0.1);
    size_t first = 0;
    while (first < sound.Samples.size() && std::abs(sound.Samples[first]) < 0.1f)
        ++first;
    EXPECT_NEAR(sound.StartSeconds + double(first) / sound.SampleRate, 1.5, 0.01);
}

} // namespace
