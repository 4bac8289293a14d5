/*
 * Reads a camera's accelerometer out of a video's GPMF metadata track into the accel table.
 * openInput and metadataStream find the track by its 'gpmd' codec tag. HasCameraAccelerometer
 * walks up to four of its packets just to see whether one carries samples. ImportCameraTrack reads
 * every packet, keeps the first accelerometer block of each as a Payload, and then writes one
 * record per sample, spreading each payload's samples over a duration taken from the packet, the
 * next payload's start or an estimated rate. Any failure after the table is opened closes it
 * before rethrowing.
 */
#include "CameraTrack.h"

#include "AccelTable.h"
#include "GpmfWalk.h"
#include "ImportError.h"
#include "RecordRunFill.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <vector>

namespace dataimport {

namespace {

struct InputCloser {
    // avformat_close_input takes the pointer's address, so the deleter passes its own copy of the
    // pointer.
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// Returns null with why set to libavformat's message; the caller decides whether that is an error.
Input openInput(const std::string& path, std::string& why) {
    AVFormatContext* raw = nullptr;
    const int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, text, sizeof text);
        why = text;
        return nullptr;
    }
    // No stream probing: the container's header names the track, and probing would decode video.
    return Input(raw);
}

// The first stream tagged 'gpmd' is taken; -1 when there is none.
int metadataStream(AVFormatContext* input) {
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_tag == MKTAG('g', 'p', 'm', 'd'))
            return static_cast<int>(i);
    return -1;
}

// One payload: when it starts, how long it lasts (seconds; <= 0 when the table gives no duration) and
// its samples.
struct Payload {
    double Start;
    double Duration;
    std::vector<double> Xyz;
    bool HasSampleCount;
    uint64_t SampleCount; // TSMP: the stream's samples so far, these included
};

// Ticks times the time base: 3003 ticks at 1/30000 give 0.1001 s.
double seconds(int64_t ticks, AVRational base) {
    return static_cast<double>(ticks) * av_q2d(base);
}

// Case-insensitive: "X", "1" and "ACCL X" all give 0; anything else throws, naming the choice as
// given.
int axisOf(const std::string& choice, const std::string& fileName) {
    static const char* const names[3][3] = {{"x", "1", "accl x"}, {"y", "2", "accl y"}, {"z", "3", "accl z"}};
    std::string lower;
    for (char c : choice)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int a = 0; a < 3; ++a)
        for (const char* n : names[a])
            if (lower == n)
                return a;
    throw EImportError(fileName + ": the camera has no axis \"" + choice + "\" (X, Y or Z)");
}

} // namespace

bool HasCameraAccelerometer(const std::string& path) {
    std::string why;
    Input input = openInput(path, why);
    if (!input)
        return false;
    const int stream = metadataStream(input.get());
    if (stream < 0)
        return false;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    // The first few payloads tell: a track without an accelerometer has none in any of them.
    for (int seen = 0; seen < 4 && av_read_frame(input.get(), packet.get()) >= 0;) {
        const bool ours = packet->stream_index == stream;
        bool found = false;
        if (ours) {
            ++seen;
            try {
                // A payload that fails to walk counts as having no samples, so this function never
                // throws.
                found = !WalkGpmfAccel(packet->data, static_cast<size_t>(packet->size)).empty();
            } catch (const EImportError&) {
            }
        }
        // Unreferenced before any return so the packet's buffer is released on every path.
        av_packet_unref(packet.get());
        if (found)
            return true;
    }
    return false;
}

Detection ImportCameraTrack(const std::string& path, const ImportOptions& options, TCustomMemTable& table) {
    const std::string fileName = FileNameOf(path);
    // Any of these options rejects the import before the file is even opened.
    if (options.TimeColumn || options.RateHz || options.Units || options.ScaleG)
        throw EImportError(fileName +
                           ": a camera track has its own times and unit; no time column, rate, unit "
                           "or scale can be chosen for it");
    std::string why;
    Input input = openInput(path, why);
    if (!input)
        throw EImportError(fileName + ": not a video that can be read (" + why + ")");
    const int stream = metadataStream(input.get());
    if (stream < 0)
        throw EImportError(fileName + ": the video has no camera metadata track");
    AVStream* track = input->streams[stream];
    // Discarding every other stream lets av_read_frame skip their packets instead of returning
    // them.
    for (unsigned i = 0; i < input->nb_streams; ++i)
        input->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    Detection d;
    d.Kind = SourceKind::Camera;
    d.ColumnNames = {"ACCL X", "ACCL Y", "ACCL Z"};
    d.Time = TimeKind::Seconds;
    d.Units = AccelUnit::G;
    d.AxisColumns = {0, 1, 2};
    // Columns permute the axes: {"Y", "X", "Z"} gives AxisColumns {1, 0, 2}, so the chart's X
    // takes the camera's Y.
    if (!options.Columns.empty()) {
        if (options.Columns.size() != 3)
            throw EImportError(fileName + ": three axes are needed for X, Y and Z");
        for (int a = 0; a < 3; ++a)
            d.AxisColumns[a] = axisOf(options.Columns[a], fileName);
    }

    OpenAccelTable(table, {"Sec", d.ColumnNames[d.AxisColumns[0]], d.ColumnNames[d.AxisColumns[1]],
                           d.ColumnNames[d.AxisColumns[2]]});
    try {
        table.ReportProgress(0, mtpcLoad);
        // The container's duration in seconds; 0 when unknown, which turns off the per-payload
        // progress reports.
        const double total = input->duration > 0 ? input->duration / double(AV_TIME_BASE) : 0;
        std::vector<Payload> payloads;
        size_t samples = 0;
        std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
        for (;;) {
            const int rc = av_read_frame(input.get(), packet.get());
            if (rc == AVERROR_EOF)
                break;
            if (rc < 0) {
                char text[AV_ERROR_MAX_STRING_SIZE] = {};
                av_strerror(rc, text, sizeof text);
                throw EImportError(fileName + ": the camera track could not be read (" + text + ")");
            }
            // Unreferences the packet on every way out of this iteration, the continues and the
            // throw included.
            struct Unref {
                AVPacket* p;
                ~Unref() { av_packet_unref(p); }
            } unref{packet.get()};
            if (packet->stream_index != stream)
                continue;
            // pts is preferred and dts is the fallback; a packet with neither has no place in time
            // and is skipped.
            const int64_t when = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (when == AV_NOPTS_VALUE)
                continue;
            std::vector<GpmfAccelBlock> blocks;
            try {
                blocks = WalkGpmfAccel(packet->data, static_cast<size_t>(packet->size));
            } catch (const EImportError& e) {
                throw EImportError(fileName + " at " + std::to_string(seconds(when, track->time_base)) +
                                   " s: " + e.Message);
            }
            // A device's first accelerometer is the camera's own.
            if (blocks.empty() || blocks[0].Xyz.empty())
                continue;
            Payload p{seconds(when, track->time_base), seconds(packet->duration, track->time_base),
                      std::move(blocks[0].Xyz), blocks[0].HasSampleCount, blocks[0].SampleCount};
            // Counted now so the records can be reserved in one call before any is written.
            samples += p.Xyz.size() / 3;
            payloads.push_back(std::move(p));
            if (total > 0)
                table.ReportProgress(
                    static_cast<int>(std::clamp(payloads.back().Start / total, 0.0, 1.0) * 90), mtpcLoad);
        }
        if (samples == 0)
            throw EImportError(fileName + ": the camera metadata track holds no accelerometer samples");

        TRecordRunFill fill(table);
        fill.Reserve(samples);
        // The four fields' slot offsets in the open table, in field order.
        const AccelSlots slots = [&table] {
            AccelSlots s;
            for (size_t i = 0; i < 4; ++i)
                s.Offset[i] = table.Fields(i).SlotOffset();
            return s;
        }();
        size_t record = 0;
        for (size_t k = 0; k < payloads.size(); ++k) {
            const Payload& p = payloads[k];
            const size_t n = p.Xyz.size() / 3;
            double duration = p.Duration;
            // No duration in the table (a last packet may lack one): the next payload's start, else the
            // rate of the payload before.
            if (!(duration > 0) && k + 1 < payloads.size())
                duration = payloads[k + 1].Start - p.Start;
            // The last one: the rate so far, from the sample counts (TSMP) when the payloads carry them,
            // else from the payload before.
            if (!(duration > 0) && k > 0) {
                const Payload& first = payloads[0];
                const Payload& before = payloads[k - 1];
                // Fallback rate from the payload before: 200 samples starting 1 s earlier give 200
                // per second, so 190 samples here last 0.95 s.
                double rate = static_cast<double>(before.Xyz.size() / 3) / (p.Start - before.Start);
                // TSMP counts samples up to and including each payload, so p.SampleCount - n is
                // what came before p and first.SampleCount minus first's own is what came before
                // first; their difference over the time between starts is the rate. First at 0 s
                // with TSMP 200 and 200 samples, p at 5 s with TSMP 1190 and 190 samples: 1000 / 5
                // = 200 per second. The check keeps that difference from going negative.
                if (p.HasSampleCount && first.HasSampleCount && p.SampleCount >= n + first.SampleCount)
                    rate =
                        static_cast<double>(p.SampleCount - n - (first.SampleCount - first.Xyz.size() / 3)) /
                        (p.Start - first.Start);
                // A zero, negative, infinite or NaN rate (two payloads with the same start) leaves
                // the duration unset.
                if (rate > 0 && std::isfinite(rate))
                    duration = static_cast<double>(n) / rate;
            }
            for (size_t i = 0; i < n; ++i, ++record) {
                // Sample i of n sits at Start + duration * i / n: start 2.0, duration 1.0 and n 4
                // give 2.0, 2.25, 2.5, 2.75; without a duration all share the payload's start.
                const double t = duration > 0
                                     ? p.Start + duration * static_cast<double>(i) / static_cast<double>(n)
                                     : p.Start;
                const double* v = p.Xyz.data() + 3 * i;
                // Each chart axis takes the camera axis chosen for it out of the sample's three
                // values.
                slots.Write(fill.Slot(record), t, v[d.AxisColumns[0]], v[d.AxisColumns[1]],
                            v[d.AxisColumns[2]]);
            }
        }
        d.Records = record;
        FinishAccelTable(table, fill, record, slots, fileName, d.Warnings);
        table.ReportProgress(100, mtpcLoad);
    } catch (...) {
        // Whatever was thrown, a throw from a progress report included, the table is closed so its
        // partial records are freed.
        table.Close();
        throw;
    }
    return d;
}

} // namespace dataimport
