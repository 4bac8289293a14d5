/*
 * Decodes the sound stream of a video file into one mono float track at a requested rate.
 * DecodeSoundTrack builds a SoundDecoder whose Run opens the file, reads every packet, passes only
 * the sound stream's packets to the decoder, and feeds each decoded frame to a resampler made from
 * the first frame's layout and rate. After the last packet it drains the decoder and then the
 * resampler. The track's start time comes from that first frame's timestamp against the file's
 * start. Every failure throws EAlignmentError through Fail, and the deleters below free the FFmpeg
 * objects on every path, throws included.
 */
#include "SoundTrack.h"

#include "AlignmentError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <memory>

namespace alignment {
namespace {

// Deleters for unique_ptr: each FFmpeg free function takes the pointer's address, so it is given a
// local copy.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ResamplerCloser {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Every message names the file and then the reason.
[[noreturn]] void Fail(const std::string& videoPath, const std::string& what) {
    throw EAlignmentError("Cannot read the sound of \"" + videoPath + "\": " + what);
}

std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Decodes every sound packet and hands each decoded frame to the resampler, which mixes it down and
// converts it to the target rate as floats.
class SoundDecoder {
public:
    SoundDecoder(const std::string& path, int sampleRate, const std::function<void(double)>& progress)
        : path_(path), rate_(sampleRate), progress_(progress) {}

    // One-shot: the track is moved out at the end. The order is required: Send(nullptr) puts the
    // decoder into draining mode so its buffered frames come out, and only then can Flush empty
    // the resampler's delay.
    SoundTrack Run() {
        Open();
        std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
        std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
        int status = 0;
        while ((status = av_read_frame(format_.get(), packet.get())) >= 0) {
            if (packet->stream_index == streamIndex_) {
                Send(packet.get(), frame.get());
                ReportProgress(packet.get());
            }
            av_packet_unref(packet.get());
        }
        // Any read error other than end of file aborts the decoding.
        if (status != AVERROR_EOF)
            Fail(path_, AvErrorText(status));
        Send(nullptr, frame.get());
        Flush();
        return std::move(track_);
    }

private:
    void Open() {
        AVFormatContext* raw = nullptr;
        if (int e = avformat_open_input(&raw, path_.c_str(), nullptr, nullptr); e < 0)
            Fail(path_, AvErrorText(e));
        format_.reset(raw);
        if (int e = avformat_find_stream_info(raw, nullptr); e < 0)
            Fail(path_, AvErrorText(e));
        const AVCodec* codec = nullptr;
        // This also yields the decoder for the chosen stream; a stream without one is treated as
        // no sound.
        streamIndex_ = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex_ < 0 || !codec)
            Fail(path_, "the video has no sound");
        // The demuxer still reads the other streams' packets, but nothing decodes them.
        for (unsigned i = 0; i < raw->nb_streams; ++i)
            if (int(i) != streamIndex_)
                raw->streams[i]->discard = AVDISCARD_ALL;
        const AVStream* stream = raw->streams[streamIndex_];
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream->codecpar) < 0)
            Fail(path_, "its sound decoder cannot be set up");
        if (int e = avcodec_open2(codec_.get(), codec, nullptr); e < 0)
            Fail(path_, AvErrorText(e));
        // Packet times are in stream ticks, so timeBase_ turns them into seconds. start_time is in
        // AV_TIME_BASE units (microseconds), so 1 400 000 gives 1.4 s, which is subtracted so
        // times count from the file's start.
        timeBase_ = av_q2d(stream->time_base);
        fileStart_ = raw->start_time == AV_NOPTS_VALUE ? 0.0 : double(raw->start_time) / AV_TIME_BASE;
        track_.SampleRate = rate_;
    }

    // The share of the file read, from the packet's time against the file's duration.
    void ReportProgress(const AVPacket* packet) {
        // Packets without a timestamp, or a file of unknown duration, report nothing.
        if (!progress_ || packet->pts == AV_NOPTS_VALUE || format_->duration <= 0)
            return;
        const double seconds = double(packet->pts) * timeBase_ - fileStart_;
        // For example, pts 90 000 at a time base of 1/90 000, start 0 and a 10 s duration gives 1
        // s / 10 s = 0.1.
        progress_(std::clamp(seconds / (double(format_->duration) / AV_TIME_BASE), 0.0, 1.0));
    }

    void Send(const AVPacket* packet, AVFrame* frame) {
        // A null packet signals the end of input; AVERROR_EOF here means the decoder was already
        // draining and is not an error.
        if (int e = avcodec_send_packet(codec_.get(), packet); e < 0 && e != AVERROR_EOF) {
            // A damaged packet in the middle loses its few milliseconds, not the whole alignment.
            if (e == AVERROR_INVALIDDATA)
                return;
            Fail(path_, AvErrorText(e));
        }
        while (true) {
            // Every frame the decoder holds is drained: EAGAIN means it needs more input, EOF that
            // it is empty.
            const int e = avcodec_receive_frame(codec_.get(), frame);
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF)
                return;
            if (e < 0)
                Fail(path_, AvErrorText(e));
            Resample(frame);
            av_frame_unref(frame);
        }
    }

    void Resample(const AVFrame* frame) {
        // The resampler is made lazily because the input layout, format and rate are only known
        // from a decoded frame; all later frames go through this same resampler.
        if (!resampler_) {
            SwrContext* raw = nullptr;
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            // This FFmpeg takes the input layout by a non-const pointer, though it only reads it.
            AVChannelLayout input{};
            if (av_channel_layout_copy(&input, &frame->ch_layout) < 0)
                Fail(path_, "its sound's channels cannot be read");
            const int made =
                swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, rate_, &input,
                                    AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&input);
            if (made < 0 || swr_init(raw) < 0) {
                swr_free(&raw);
                Fail(path_, "its sound cannot be resampled");
            }
            resampler_.reset(raw);
            const int64_t pts = frame->best_effort_timestamp;
            // With no timestamp the track is taken to start at video time 0.
            track_.StartSeconds = pts == AV_NOPTS_VALUE ? 0.0 : pts * timeBase_ - fileStart_;
        }
        // The buffer grows by the upper bound of output for these input samples, delayed ones
        // included, and is then cut back to what swr_convert actually wrote.
        const int room = swr_get_out_samples(resampler_.get(), frame->nb_samples);
        if (room <= 0)
            return;
        const size_t had = track_.Samples.size();
        track_.Samples.resize(had + size_t(room));
        auto* out = reinterpret_cast<uint8_t*>(track_.Samples.data() + had);
        const int made = swr_convert(resampler_.get(), &out, room,
                                     const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (made < 0)
            Fail(path_, AvErrorText(made));
        track_.Samples.resize(had + size_t(made));
    }

    void Flush() {
        // No resampler means no frame was ever decoded.
        if (!resampler_)
            Fail(path_, "its sound holds no samples");
        // Zero input samples asks only for what the resampler still holds; converting with null
        // input flushes it.
        const int room = swr_get_out_samples(resampler_.get(), 0);
        if (room <= 0)
            return;
        const size_t had = track_.Samples.size();
        track_.Samples.resize(had + size_t(room));
        auto* out = reinterpret_cast<uint8_t*>(track_.Samples.data() + had);
        const int made = swr_convert(resampler_.get(), &out, room, nullptr, 0);
        // A negative result here keeps the samples already made rather than failing.
        track_.Samples.resize(had + size_t(std::max(made, 0)));
    }

    std::string path_;
    int rate_;
    // Held by reference: the callback must outlive the decoder, as it does for DecodeSoundTrack's
    // temporary.
    const std::function<void(double)>& progress_;
    std::unique_ptr<AVFormatContext, FormatCloser> format_;
    std::unique_ptr<AVCodecContext, CodecCloser> codec_;
    std::unique_ptr<SwrContext, ResamplerCloser> resampler_;
    // Stays -1 until Open finds the sound stream.
    int streamIndex_ = -1;
    double timeBase_ = 0.0;
    double fileStart_ = 0.0;
    SoundTrack track_;
};

} // namespace

SoundTrack DecodeSoundTrack(const std::string& videoPath, int sampleRate,
                            const std::function<void(double)>& progress) {
    return SoundDecoder(videoPath, sampleRate, progress).Run();
}

} // namespace alignment
