// The GPMF walk over payloads built here, and a camera track in an MP4 that libavformat's own muxer
// writes: samples, scale, unit, axis order, times from the track's sample table, and malformed input.
#include "CameraTrack.h"
#include "ExpectRaises.h"
#include "GpmfPayload.h"
#include "GpmfWalk.h"
#include "ImportError.h"
#include "MemTable.h"
#include "ScratchDir.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace dataimport;

namespace {

// Standard gravity in m/s²; the expected values divide m/s² samples by it to get g.
constexpr double g0 = 9.80665;

std::vector<GpmfAccelBlock> walk(const std::string& payload) {
    return WalkGpmfAccel(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
}

// Writes an MP4 (MOV brand) with one camera metadata track: each payload at the given start and
// duration in milliseconds.
void writeTrack(const std::string& path, const std::vector<std::string>& payloads,
                const std::vector<int>& startMs, const std::vector<int>& durationMs) {
    AVFormatContext* out = nullptr;
    // ASSERT_* in a void helper only returns from the helper, so a test calling writeTrack goes on
    // after a failed write.
    ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "mov", path.c_str()), 0);
    AVStream* st = avformat_new_stream(out, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
    st->codecpar->codec_id = AV_CODEC_ID_BIN_DATA;
    st->codecpar->codec_tag = MKTAG('g', 'p', 'm', 'd');
    st->time_base = AVRational{1, 1000};
    ASSERT_GE(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(out, nullptr), 0);
    for (size_t i = 0; i < payloads.size(); ++i) {
        AVPacket* pkt = av_packet_alloc();
        ASSERT_GE(av_new_packet(pkt, static_cast<int>(payloads[i].size())), 0);
        std::memcpy(pkt->data, payloads[i].data(), payloads[i].size());
        pkt->stream_index = st->index;
        // The rescale comes after avformat_write_header, which may change the stream's time base
        // from the 1/1000 set above.
        pkt->pts = pkt->dts = av_rescale_q(startMs[i], AVRational{1, 1000}, st->time_base);
        pkt->duration = av_rescale_q(durationMs[i], AVRational{1, 1000}, st->time_base);
        pkt->flags |= AV_PKT_FLAG_KEY;
        ASSERT_GE(av_interleaved_write_frame(out, pkt), 0);
        av_packet_free(&pkt);
    }
    ASSERT_GE(av_write_trailer(out), 0);
    avio_closep(&out->pb);
    avformat_free_context(out);
}

} // namespace

TEST(GpmfWalk, ScalesConvertsAndOrdersTheAxes) {
    struct Case {
        const char* label;
        std::string payload;
        std::vector<double> xyz; // g
    };
    // First case: 418 is 1 m/s² at a divisor of 418, so 4180 gives 10 and 209 gives 0.5, each
    // divided by g0. Second: (100, 200, 300) / 100 is (1, 2, 3) stored as Z, inverted X, Y, giving
    // X -2, Y 3, Z 1. Third: unit g, so no division by g0.
    const Case cases[] = {
        {"stored order, m/s2, one divisor",
         GpmfPayload::Accelerometer({418, 0, -836, 4180, 209, 0}, 418, 2),
         {1 / g0, 0, -2 / g0, 10 / g0, 0.5 / g0, 0}},
        {"ORIN with an inverted axis: stored Z, x-inverted, Y",
         GpmfPayload::Accelerometer({100, 200, 300}, 100, 1, "ZxY"),
         {-2 / g0, 3 / g0, 1 / g0}},
        {"unit g", GpmfPayload::Accelerometer({1000, -1000, 500}, 1000, 1, "", "g"), {1, -1, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto blocks = walk(c.payload);
        ASSERT_EQ(blocks.size(), 1u);
        ASSERT_EQ(blocks[0].Xyz.size(), c.xyz.size());
        for (size_t i = 0; i < c.xyz.size(); ++i)
            EXPECT_NEAR(blocks[0].Xyz[i], c.xyz[i], 1e-12) << i;
    }
    // Per-axis divisors and float samples.
    std::string stream = GpmfPayload::Record("SCAL", 's', 2, 3, GpmfPayload::Int16s({1, 2, 4}));
    stream += GpmfPayload::Record("ACCL", 'f', 12, 1, GpmfPayload::Floats({9.80665f, 9.80665f, 9.80665f}));
    const auto blocks = walk(GpmfPayload::Nested("DEVC", GpmfPayload::Nested("STRM", stream)));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_NEAR(blocks[0].Xyz[0], 1, 1e-6);
    EXPECT_NEAR(blocks[0].Xyz[1], 0.5, 1e-6);
    EXPECT_NEAR(blocks[0].Xyz[2], 0.25, 1e-6);
}

TEST(GpmfWalk, RefusesMalformedPayloads) {
    const std::string good = GpmfPayload::Accelerometer({1, 2, 3}, 1, 1);
    // Dropping the last 8 bytes leaves the final record's header claiming more data than is left.
    std::string cut = good.substr(0, good.size() - 8);
    std::string deep =
        GpmfPayload::Nested("STRM", GpmfPayload::Record("ACCL", 's', 6, 1, GpmfPayload::Int16s({1, 2, 3})));
    // Ten DEVC levels around one STRM: eleven levels of nesting above the ACCL record.
    for (int i = 0; i < 10; ++i)
        deep = GpmfPayload::Nested("DEVC", deep);
    const std::string zeroScale = GpmfPayload::Accelerometer({1, 2, 3}, 0, 1);
    const std::string badOrin = GpmfPayload::Accelerometer({1, 2, 3}, 1, 1, "XXY");
    // A 4-byte sample of type 's' holds two int16 values, not three axes.
    const std::string twoAxes = GpmfPayload::Nested(
        "DEVC",
        GpmfPayload::Nested("STRM", GpmfPayload::Record("ACCL", 's', 4, 1, GpmfPayload::Int16s({1, 2}))));
    EXPECT_EQ(ErrorOf([&] { walk(cut); }), "EImportError: malformed camera data: a record runs past its end");
    EXPECT_EQ(ErrorOf([&] { walk(deep); }), "EImportError: malformed camera data: records nested too deep");
    EXPECT_EQ(ErrorOf([&] { walk(zeroScale); }), "EImportError: malformed camera data: a scale divisor of 0");
    EXPECT_EQ(ErrorOf([&] { walk(badOrin); }), "EImportError: malformed camera data: the axis order \"XXY\"");
    EXPECT_EQ(ErrorOf([&] { walk(twoAxes); }),
              "EImportError: malformed camera data: an accelerometer sample of 4 bytes of type 's'");
    // Trailing bytes shorter than a record header end the walk.
    EXPECT_EQ(walk(good + std::string(3, '\0')).size(), 1u);
}

TEST(CameraTrack, TimesComeFromTheSampleTable) {
    ScratchDir dir("camera");
    const std::string path = (dir / "clip.mov").string();
    // Three payloads of 4, 2 and 3 samples: 0-1000 ms, 1000-2000 ms and a last one of 500 ms.
    const std::vector<std::string> payloads{
        GpmfPayload::Accelerometer({0, 0, 100, 1, 0, 100, 2, 0, 100, 3, 0, 100}, 100, 4, "YxZ"),
        GpmfPayload::Accelerometer({4, 0, 100, 5, 0, 100}, 100, 6, "YxZ"),
        GpmfPayload::Accelerometer({6, 0, 100, 7, 0, 100, 8, 0, 100}, 100, 9, "YxZ"),
    };
    // Each payload's samples are spread evenly over its packet's duration: 4 in 1000 ms give steps
    // of 0.25 s, 2 give 0.5 s, 3 in 500 ms give 1/6 s from 2.0 s.
    writeTrack(path, payloads, {0, 1000, 2000}, {1000, 1000, 500});
    ASSERT_TRUE(HasCameraAccelerometer(path));
    TMemTable t;
    const Detection d = ImportCameraTrack(path, {}, t);
    EXPECT_EQ(d.Records, 9u);
    const double want[9] = {0, 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 2.0 + 0.5 / 3, 2.0 + 1.0 / 3};
    size_t i = 0;
    for (t.GoFirst(); !t.AtEnd(); t.GoNext(), ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(t.ValueAsFloat(t.FieldNamed("Sec")), want[i], 1e-9);
        // ORIN "YxZ": the first stored element is Y, the second is X inverted.
        EXPECT_NEAR(t.ValueAsFloat(t.FieldNamed("AccYg")), i / 100.0 / g0, 1e-12);
        EXPECT_NEAR(t.ValueAsFloat(t.FieldNamed("AccXg")), 0, 1e-12);
        EXPECT_NEAR(t.ValueAsFloat(t.FieldNamed("AccZg")), 1 / g0, 1e-12);
    }
    EXPECT_EQ(i, 9u);
    // Field 1 is X, displayed as the stream's key with the axis letter.
    EXPECT_EQ(t.Fields(1).DisplayName(), "ACCL X");
}

TEST(CameraTrack, ErrorsNameTheFile) {
    ScratchDir dir("camera");
    const std::string text = (dir / "notes.mp4").string();
    std::ofstream(text) << "not a video\n";
    TMemTable t;
    EXPECT_FALSE(HasCameraAccelerometer(text));
    EXPECT_EQ(ErrorOf([&] {
                  ImportCameraTrack(text, {}, t);
              }).rfind("EImportError: notes.mp4: not a video that can be read (", 0),
              0u);
    const std::string clip = (dir / "clip.mov").string();
    writeTrack(clip, {GpmfPayload::Accelerometer({1, 2, 3}, 1, 1)}, {0}, {1000});
    ImportOptions rate;
    rate.RateHz = 100;
    // A camera track carries its own times and unit, so choosing a rate is refused.
    EXPECT_EQ(ErrorOf([&] { ImportCameraTrack(clip, rate, t); }),
              "EImportError: clip.mov: a camera track has its own times and unit; no time column, rate, unit "
              "or scale "
              "can be chosen for it");
    // Overwrites clip.mov with the same track but a divisor of 0.
    writeTrack(clip, {GpmfPayload::Accelerometer({1, 2, 3}, 0, 1)}, {0}, {1000});
    EXPECT_EQ(ErrorOf([&] { ImportCameraTrack(clip, {}, t); }),
              "EImportError: clip.mov at 0.000000 s: malformed camera data: a scale divisor of 0");
    // The failed imports leave the table closed.
    EXPECT_FALSE(t.Active());
}
