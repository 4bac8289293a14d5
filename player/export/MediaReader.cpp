/*
 * Opens a file, decodes its best video stream and passes its best audio stream's packets through
 * unchanged, in file order, each shifted so the chosen span starts at 0. The constructor finds the
 * streams, opens the decoder, seeks to the span's start and discards the other streams. TState
 * holds the FFmpeg contexts and the reading position shared by the getters and Next. Next loops:
 * it takes decoded frames while the decoder has them, otherwise reads and sends packets, and at
 * the end of input or span flushes the decoder before reporting the end.
 */
#include "MediaReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <limits>

struct TMediaReader::TState {
    AVFormatContext* Format = nullptr;
    AVCodecContext* Decoder = nullptr;
    SwsContext* Convert = nullptr;
    int VideoIndex = -1;
    int AudioIndex = -1;
    // Video time 0 in AV_TIME_BASE units (the file's start), and the span in seconds of video time.
    int64_t Start = 0;
    double From = 0;
    // Without a span everything is kept, sound that starts a hair before the picture included.
    double KeepFrom = -std::numeric_limits<double>::infinity();
    double To = std::numeric_limits<double>::infinity();
    // The shift that makes the span start at 0, in each stream's time base.
    int64_t VideoShift = 0;
    int64_t AudioShift = 0;
    TPacketPtr Packet;
    TFramePtr Decoded;
    // Set at end of file, or when a decoded frame lies at or past To; from then on no packet is
    // read.
    bool InputDone = false;
    // Makes the flushing null packet go to the decoder once; a second request for input after it
    // ends reading.
    bool DecoderDrained = false;
    // The pts of the last frame returned or dropped, in the video time base; frames without a
    // timestamp are placed one frame after it.
    int64_t LastPts = AV_NOPTS_VALUE;

    // Also runs when the reader's constructor throws, since m is already constructed by then, so a
    // half-opened reader still releases its contexts.
    ~TState() {
        sws_freeContext(Convert);
        avcodec_free_context(&Decoder);
        avformat_close_input(&Format);
    }
};

TMediaReader::TMediaReader(const std::string& path, std::optional<double> from, std::optional<double> to)
    : m(std::make_unique<TState>()) {
    CheckMedia(avformat_open_input(&m->Format, path.c_str(), nullptr, nullptr), "Cannot open " + path);
    CheckMedia(avformat_find_stream_info(m->Format, nullptr), "Cannot read the streams of " + path);
    const AVCodec* codec = nullptr;
    // codec receives the decoder for the chosen stream; a negative result (no video stream, or no
    // decoder for it) is thrown by the CheckMedia below.
    m->VideoIndex = av_find_best_stream(m->Format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    CheckMedia(m->VideoIndex, "No video stream in " + path);
    // Audio is looked up as related to the video stream; a file without sound is not an error and
    // only leaves AudioIndex at -1.
    const int audio = av_find_best_stream(m->Format, AVMEDIA_TYPE_AUDIO, -1, m->VideoIndex, nullptr, 0);
    m->AudioIndex = audio >= 0 ? audio : -1;

    AVStream* video = m->Format->streams[m->VideoIndex];
    m->Decoder = avcodec_alloc_context3(codec);
    if (!m->Decoder)
        throw std::bad_alloc();
    CheckMedia(avcodec_parameters_to_context(m->Decoder, video->codecpar), "Cannot set up the video decoder");
    // As many threads as the machine has, as ffmpeg's own tool decodes.
    m->Decoder->thread_count = 0;
    // Tells the decoder the time base of the packets' timestamps, so best_effort_timestamp comes
    // out in the video stream's own time base.
    m->Decoder->pkt_timebase = video->time_base;
    CheckMedia(avcodec_open2(m->Decoder, codec, nullptr), "Cannot open the video decoder");

    // Start is in AV_TIME_BASE units (microseconds); a file without a start time counts from 0.
    m->Start = m->Format->start_time == AV_NOPTS_VALUE ? 0 : m->Format->start_time;
    m->From = from.value_or(0);
    if (from)
        m->KeepFrom = *from - 1e-6;
    if (to)
        m->To = *to;
    // Example: Start 0 and From 12.5 give a shift of 12,500,000 microseconds; with a 1/90000 video
    // time base VideoShift is 1,125,000, so a frame at pts 1,125,000 leaves with pts 0.
    const int64_t shift = m->Start + static_cast<int64_t>(std::llround(m->From * AV_TIME_BASE));
    m->VideoShift = av_rescale_q(shift, AV_TIME_BASE_Q, video->time_base);
    if (m->AudioIndex >= 0)
        m->AudioShift = av_rescale_q(shift, AV_TIME_BASE_Q, m->Format->streams[m->AudioIndex]->time_base);
    // With no lower bound and shift as the upper limit, the seek lands at or before the span's
    // start; frames decoded before From are then dropped in Next.
    if (m->From > 0)
        CheckMedia(avformat_seek_file(m->Format, -1, std::numeric_limits<int64_t>::min(), shift, shift, 0),
                   "Cannot seek to the start of the span");
    // Streams neither read as video nor as sound are marked discarded so the demuxer can skip
    // their packets.
    for (unsigned i = 0; i < m->Format->nb_streams; ++i)
        if (static_cast<int>(i) != m->VideoIndex && static_cast<int>(i) != m->AudioIndex)
            m->Format->streams[i]->discard = AVDISCARD_ALL;
    m->Packet = AllocatePacket();
    m->Decoded = AllocateFrame();
}

TMediaReader::~TMediaReader() = default;

int TMediaReader::Width() const {
    return m->Decoder->width;
}

int TMediaReader::Height() const {
    return m->Decoder->height;
}

TRational TMediaReader::SampleAspectRatio() const {
    const AVRational r = av_guess_sample_aspect_ratio(m->Format, m->Format->streams[m->VideoIndex], nullptr);
    // A zero denominator is replaced by 1 so callers always get a well-formed fraction.
    return {r.num, r.den ? r.den : 1};
}

TRational TMediaReader::FrameRate() const {
    const AVRational r = av_guess_frame_rate(m->Format, m->Format->streams[m->VideoIndex], nullptr);
    // A rate the file does not give (zero or negative terms) falls back to 25 frames per second.
    if (r.num <= 0 || r.den <= 0)
        return {25, 1};
    return {r.num, r.den};
}

TRational TMediaReader::VideoTimeBase() const {
    const AVRational r = m->Format->streams[m->VideoIndex]->time_base;
    return {r.num, r.den};
}

TYuvColour TMediaReader::Colour() const {
    TYuvColour colour;
    const AVColorSpace space = m->Decoder->colorspace;
    if (space == AVCOL_SPC_BT709)
        colour.Matrix = TYuvColour::TMatrix::Bt709;
    else if (space == AVCOL_SPC_BT470BG || space == AVCOL_SPC_SMPTE170M)
        colour.Matrix = TYuvColour::TMatrix::Bt601;
    else
        // Unmarked video: HD sizes use BT.709, smaller ones BT.601, as players assume.
        colour.Matrix = Height() >= 720 ? TYuvColour::TMatrix::Bt709 : TYuvColour::TMatrix::Bt601;
    // Full range comes either from the decoder's range flag or from the JPEG pixel format, which
    // implies it.
    colour.FullRange =
        m->Decoder->color_range == AVCOL_RANGE_JPEG || m->Decoder->pix_fmt == AV_PIX_FMT_YUVJ420P;
    return colour;
}

// Uses the stream's duration, else the container's, cut at To and started at From. Example: 60 s,
// From 10, no To, 30 fps gives (60-10)*30 = 1500 frames. With no known duration seconds stays 0,
// so the result is 0.
int64_t TMediaReader::ExpectedFrames() const {
    const AVStream* video = m->Format->streams[m->VideoIndex];
    double seconds = 0;
    if (video->duration != AV_NOPTS_VALUE)
        seconds = video->duration * av_q2d(video->time_base);
    else if (m->Format->duration != AV_NOPTS_VALUE)
        seconds = static_cast<double>(m->Format->duration) / AV_TIME_BASE;
    seconds = std::min(seconds, m->To) - m->From;
    // The negated test also turns a NaN into 0.
    if (!(seconds > 0))
        return 0;
    return static_cast<int64_t>(std::llround(seconds * FrameRate().Value()));
}

const AVCodecParameters* TMediaReader::AudioParameters() const {
    // The parameters belong to the open format context and stay valid only while the reader
    // exists.
    return m->AudioIndex >= 0 ? m->Format->streams[m->AudioIndex]->codecpar : nullptr;
}

TRational TMediaReader::AudioTimeBase() const {
    if (m->AudioIndex < 0)
        return {};
    const AVRational r = m->Format->streams[m->AudioIndex]->time_base;
    return {r.num, r.den};
}

bool TMediaReader::Next(TMediaItem& item) {
    // Cleared first so the caller finds exactly one of Frame and Packet set on true.
    item = TMediaItem();
    const AVStream* video = m->Format->streams[m->VideoIndex];
    for (;;) {
        // A decoded frame waiting?
        const int got = avcodec_receive_frame(m->Decoder, m->Decoded.get());
        if (got == 0) {
            int64_t pts = m->Decoded->best_effort_timestamp;
            // A frame without a time follows the one before by one frame.
            if (pts == AV_NOPTS_VALUE)
                pts = m->LastPts == AV_NOPTS_VALUE
                          ? av_rescale_q(m->Start, AV_TIME_BASE_Q, video->time_base)
                          : m->LastPts + av_rescale_q(1,
                                                      av_inv_q(av_guess_frame_rate(
                                                          m->Format, const_cast<AVStream*>(video), nullptr)),
                                                      video->time_base);
            m->LastPts = pts;
            // Seconds from the file's start: pts 1,125,000 at 1/90000 with Start 0 is 12.5 s.
            const double seconds =
                pts * av_q2d(video->time_base) - static_cast<double>(m->Start) / AV_TIME_BASE;
            // A hair of tolerance (KeepFrom): a frame at the span's start must not be lost to rounding.
            if (seconds < m->KeepFrom || seconds >= m->To) {
                av_frame_unref(m->Decoded.get());
                // The first frame past the span stops reading; frames still in the decoder after
                // the flush are dropped by this same test.
                if (seconds >= m->To)
                    m->InputDone = true;
                continue;
            }
            TFramePtr frame = AllocateFrame();
            const AVPixelFormat format = static_cast<AVPixelFormat>(m->Decoded->format);
            // The JPEG variant has the same plane layout, so the frame is moved over without
            // copying and only relabelled; its full range is reported separately through Colour.
            if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) {
                av_frame_move_ref(frame.get(), m->Decoded.get());
                frame->format = AV_PIX_FMT_YUV420P;
            } else {
                // Other forms (4:2:2, 10-bit, RGB) become 8-bit 4:2:0, what the encoder takes.
                frame->format = AV_PIX_FMT_YUV420P;
                frame->width = m->Decoded->width;
                frame->height = m->Decoded->height;
                CheckMedia(av_frame_get_buffer(frame.get(), 0), "Cannot allocate a frame");
                // The cached context is reused while the source size and format stay the same and
                // rebuilt if they change mid-stream.
                m->Convert = sws_getCachedContext(m->Convert, m->Decoded->width, m->Decoded->height, format,
                                                  frame->width, frame->height, AV_PIX_FMT_YUV420P,
                                                  SWS_BICUBIC, nullptr, nullptr, nullptr);
                if (!m->Convert)
                    throw EExportError("Cannot convert the video's frames");
                sws_scale(m->Convert, m->Decoded->data, m->Decoded->linesize, 0, m->Decoded->height,
                          frame->data, frame->linesize);
                // Copies the decoded frame's timestamps and other properties; pts is set again
                // below.
                av_frame_copy_props(frame.get(), m->Decoded.get());
                av_frame_unref(m->Decoded.get());
            }
            // Moves the frame onto the span's clock, so the first frame of the span is near 0.
            frame->pts = pts - m->VideoShift;
            // Cleared so the encoder picks frame types itself instead of inheriting the source's.
            frame->pict_type = AV_PICTURE_TYPE_NONE;
            item.Frame = std::move(frame);
            item.Seconds = seconds;
            return true;
        }
        if (got == AVERROR_EOF)
            return false;
        if (got != AVERROR(EAGAIN))
            CheckMedia(got, "Cannot decode the video");

        // Input is over: a null packet asks the decoder for its remaining frames, which the next
        // receive returns until AVERROR_EOF.
        if (m->InputDone) {
            if (m->DecoderDrained)
                return false;
            m->DecoderDrained = true;
            CheckMedia(avcodec_send_packet(m->Decoder, nullptr), "Cannot decode the video");
            continue;
        }
        const int read = av_read_frame(m->Format, m->Packet.get());
        // End of file does not end Next at once; the loop goes round to flush the decoder first.
        if (read == AVERROR_EOF) {
            m->InputDone = true;
            continue;
        }
        CheckMedia(read, "Cannot read the video file");
        if (m->Packet->stream_index == m->VideoIndex) {
            const int sent = avcodec_send_packet(m->Decoder, m->Packet.get());
            av_packet_unref(m->Packet.get());
            // A damaged packet is skipped, as players do; the frames around it go on.
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
                CheckMedia(sent, "Cannot decode the video");
            continue;
        }
        if (m->Packet->stream_index == m->AudioIndex) {
            const AVStream* audio = m->Format->streams[m->AudioIndex];
            // Sound is placed by pts, else dts; a packet with neither is passed on without the
            // span test.
            const int64_t ts = m->Packet->pts != AV_NOPTS_VALUE ? m->Packet->pts : m->Packet->dts;
            if (ts != AV_NOPTS_VALUE) {
                // Converts to video time: with a 1/48000 sound time base and From 12.5, AudioShift
                // is 600,000, so a packet at 600,480 lies at 0.01 + 12.5 = 12.51 s.
                const double seconds = (ts - m->AudioShift) * av_q2d(audio->time_base) + m->From;
                // Sound before the span (read after the seek) and after it is left out.
                if (seconds < m->KeepFrom || seconds >= m->To) {
                    av_packet_unref(m->Packet.get());
                    continue;
                }
            }
            TPacketPtr packet = AllocatePacket();
            // Moving the reference leaves m->Packet empty for the next read.
            av_packet_move_ref(packet.get(), m->Packet.get());
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts -= m->AudioShift;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts -= m->AudioShift;
            item.Packet = std::move(packet);
            return true;
        }
        // A packet of any other stream that still arrives is dropped.
        av_packet_unref(m->Packet.get());
    }
}
