/*
 * Encodes exported frames with libx264, libvpx-vp9 or the PNG encoder and muxes them, with the
 * source's sound copied for H.264, into a file created at construction. The constructor chooses
 * container and encoder, takes size, rate, time base and aspect from the reader, adds the streams
 * and writes the header. WriteFrame feeds the encoder (through an RGBA to YUVA conversion for VP9)
 * and writes each packet it yields; WriteSound rescales and interleaves sound packets; Finish
 * flushes the encoder and writes the trailer. TState's destructor deletes the file unless Finish
 * completed.
 */
#include "MediaWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <filesystem>

struct TMediaWriter::TState {
    std::string Path;
    AVFormatContext* Format = nullptr;
    AVCodecContext* Encoder = nullptr;
    AVStream* Video = nullptr;
    AVStream* Sound = nullptr;
    AVRational FrameTimeBase{1, 25};
    AVRational SoundTimeBase{1, 1};
    TPacketPtr Encoded;
    // VP9 takes Y'CbCr with alpha: the RGBA frames are converted into Converted first.
    SwsContext* ToEncoder = nullptr;
    TFramePtr Converted;
    bool HeaderWritten = false;
    bool Finished = false;

    // With flush false it writes only the packets ready now; with flush true it first sends the
    // null frame so the encoder gives out everything it holds, ending at AVERROR_EOF. Packets are
    // rescaled because the muxer may change the stream's time base while writing the header.
    void Drain(bool flush) {
        if (flush)
            CheckMedia(avcodec_send_frame(Encoder, nullptr), "Cannot finish the encoding");
        for (;;) {
            const int got = avcodec_receive_packet(Encoder, Encoded.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            CheckMedia(got, "Cannot encode the video");
            av_packet_rescale_ts(Encoded.get(), Encoder->time_base, Video->time_base);
            Encoded->stream_index = Video->index;
            CheckMedia(av_interleaved_write_frame(Format, Encoded.get()), "Cannot write " + Path);
        }
    }

    ~TState() {
        sws_freeContext(ToEncoder);
        avcodec_free_context(&Encoder);
        // Closes the output without a trailer; after Finish, avio_closep has already set pb to
        // null, so it is not closed twice.
        if (Format) {
            if (Format->pb)
                avio_closep(&Format->pb);
            avformat_free_context(Format);
        }
        if (!Finished) {
            // The error_code overload keeps a failed removal from throwing inside a destructor.
            std::error_code ignored;
            std::filesystem::remove(Path, ignored);
        }
    }
};

TMediaWriter::TMediaWriter(const std::string& path, const TMediaReader& source,
                           const TVideoEncoding& encoding)
    : m(std::make_unique<TState>()) {
    m->Path = path;
    const bool h264 = encoding.Codec == TVideoEncoding::TCodec::H264;
    const bool vp9 = encoding.Codec == TVideoEncoding::TCodec::Vp9WithAlpha;
    // The container follows the name for H.264 (MP4 when the name says nothing); PNG pictures with
    // alpha always go into QuickTime, VP9 into WebM.
    const AVOutputFormat* container = h264 ? av_guess_format(nullptr, path.c_str(), nullptr) : nullptr;
    const char* containerName = h264 ? (container ? nullptr : "mp4") : vp9 ? "webm" : "mov";
    CheckMedia(avformat_alloc_output_context2(&m->Format, container, containerName, path.c_str()),
               "Cannot make " + path);

    const char* encoderName = h264 ? "libx264" : vp9 ? "libvpx-vp9" : "png";
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec)
        throw EExportError(std::string("The video encoder ") + encoderName + " is not available");
    m->Encoder = avcodec_alloc_context3(codec);
    if (!m->Encoder)
        throw std::bad_alloc();
    const TRational rate = source.FrameRate();
    const TRational base = source.VideoTimeBase();
    const TRational sar = source.SampleAspectRatio();
    // The encoder uses the source's video time base, so the reader's frame pts pass through
    // without rescaling.
    m->FrameTimeBase = AVRational{base.Num, base.Den};
    m->Encoder->width = source.Width();
    m->Encoder->height = source.Height();
    // Copying the sample aspect ratio keeps non-square-pixel video at its display shape.
    m->Encoder->sample_aspect_ratio = AVRational{sar.Num, sar.Den};
    // The frames keep the source's timestamps (no frame dropped or repeated); the frame rate guides
    // the rate control.
    m->Encoder->time_base = m->FrameTimeBase;
    m->Encoder->framerate = AVRational{rate.Num, rate.Den};
    m->Encoder->thread_count = 0;
    if (h264) {
        m->Encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        const TYuvColour colour = source.Colour();
        // Only two matrices are told apart; BT.601 is marked as SMPTE 170M.
        m->Encoder->colorspace =
            colour.Matrix == TYuvColour::TMatrix::Bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        m->Encoder->color_range = colour.FullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        // preset and crf are libx264's private options; an unknown preset name fails here, before
        // any frame is encoded.
        CheckMedia(av_opt_set(m->Encoder->priv_data, "preset", encoding.Preset.c_str(), 0),
                   "Unknown preset " + encoding.Preset);
        CheckMedia(av_opt_set_int(m->Encoder->priv_data, "crf", encoding.Crf, 0), "Cannot set the quality");
    } else if (vp9) {
        // The alpha plane is coded beside the picture; lossless keeps the chosen alpha exact, and the
        // realtime settings keep the encoder from being the slow stage (the chart is mostly empty).
        m->Encoder->pix_fmt = AV_PIX_FMT_YUVA420P;
        m->Encoder->colorspace = AVCOL_SPC_BT709;
        m->Encoder->color_range = AVCOL_RANGE_MPEG;
        for (const auto& [key, value] :
             {std::pair{"lossless", "1"}, {"deadline", "realtime"}, {"cpu-used", "8"}, {"row-mt", "1"}})
            CheckMedia(av_opt_set(m->Encoder->priv_data, key, value, 0), "Cannot set up the VP9 encoder");
        m->ToEncoder =
            sws_getContext(source.Width(), source.Height(), AV_PIX_FMT_RGBA, source.Width(), source.Height(),
                           AV_PIX_FMT_YUVA420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!m->ToEncoder)
            throw EExportError("Cannot convert the chart's pictures for VP9");
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // Full-range RGB in, limited-range BT.709 out, matching the colorspace and range set on
        // the encoder; brightness 0 and contrast and saturation of 1<<16 (1.0 in 16.16 fixed
        // point) leave the picture as it is.
        sws_setColorspaceDetails(m->ToEncoder, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        m->Converted = AllocateFrame();
        m->Converted->format = AV_PIX_FMT_YUVA420P;
        m->Converted->width = source.Width();
        m->Converted->height = source.Height();
        CheckMedia(av_frame_get_buffer(m->Converted.get(), 0), "Cannot allocate a frame");
    } else {
        m->Encoder->pix_fmt = AV_PIX_FMT_RGBA;
    }
    // Containers that want global headers (such as MP4 and QuickTime) get the codec setup in the
    // file header rather than in the stream.
    if (m->Format->oformat->flags & AVFMT_GLOBALHEADER)
        m->Encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    CheckMedia(avcodec_open2(m->Encoder, codec, nullptr), "Cannot open the video encoder");

    m->Video = avformat_new_stream(m->Format, nullptr);
    if (!m->Video)
        throw std::bad_alloc();
    CheckMedia(avcodec_parameters_from_context(m->Video->codecpar, m->Encoder),
               "Cannot set up the video stream");
    m->Video->time_base = m->Encoder->time_base;
    m->Video->avg_frame_rate = m->Encoder->framerate;

    // Only H.264 output carries sound; for PNG and VP9 Sound stays null and WriteSound returns at
    // once.
    const AVCodecParameters* sound = h264 ? source.AudioParameters() : nullptr;
    if (sound) {
        // Only an answer of 1 means the container takes the codec; 0 or a negative "unknown" both
        // reject it.
        if (avformat_query_codec(m->Format->oformat, sound->codec_id, FF_COMPLIANCE_NORMAL) != 1)
            throw EExportError(std::string("The sound (") + avcodec_get_name(sound->codec_id) +
                               ") cannot be copied into " + m->Format->oformat->name +
                               "; choose a name ending in .mkv or .mov");
        m->Sound = avformat_new_stream(m->Format, nullptr);
        if (!m->Sound)
            throw std::bad_alloc();
        CheckMedia(avcodec_parameters_copy(m->Sound->codecpar, sound), "Cannot set up the sound stream");
        // The container picks its own tag for the codec.
        m->Sound->codecpar->codec_tag = 0;
        const TRational tb = source.AudioTimeBase();
        // SoundTimeBase keeps the source's time base, because the header write may change
        // Sound->time_base; WriteSound rescales from one to the other.
        m->SoundTimeBase = AVRational{tb.Num, tb.Den};
        m->Sound->time_base = m->SoundTimeBase;
    }

    // Formats flagged NOFILE do their own output, so no file is opened for them.
    if (!(m->Format->oformat->flags & AVFMT_NOFILE))
        CheckMedia(avio_open(&m->Format->pb, path.c_str(), AVIO_FLAG_WRITE), "Cannot create " + path);
    CheckMedia(avformat_write_header(m->Format, nullptr), "Cannot write " + path);
    m->HeaderWritten = true;
    m->Encoded = AllocatePacket();
}

TMediaWriter::~TMediaWriter() = default;

void TMediaWriter::WriteFrame(AVFrame* frame) {
    if (m->ToEncoder) {
        // The encoder may still hold the last converted frame's pixels by reference.
        CheckMedia(av_frame_make_writable(m->Converted.get()), "Cannot allocate a frame");
        sws_scale(m->ToEncoder, frame->data, frame->linesize, 0, frame->height, m->Converted->data,
                  m->Converted->linesize);
        // Only pts is carried to the converted frame; the encoder needs nothing else from the
        // source frame.
        m->Converted->pts = frame->pts;
        frame = m->Converted.get();
    }
    CheckMedia(avcodec_send_frame(m->Encoder, frame), "Cannot encode the video");
    m->Drain(false);
}

void TMediaWriter::WriteSound(AVPacket* packet) {
    if (!m->Sound)
        return;
    av_packet_rescale_ts(packet, m->SoundTimeBase, m->Sound->time_base);
    packet->stream_index = m->Sound->index;
    // The byte position refers to the source file, so it is cleared for the output.
    packet->pos = -1;
    CheckMedia(av_interleaved_write_frame(m->Format, packet), "Cannot write " + m->Path);
}

// Flushing must come before the trailer, and Finished is set only after all three steps succeed,
// so a failure here still leaves the destructor to delete the partial file.
void TMediaWriter::Finish() {
    m->Drain(true);
    CheckMedia(av_write_trailer(m->Format), "Cannot complete " + m->Path);
    CheckMedia(avio_closep(&m->Format->pb), "Cannot complete " + m->Path);
    m->Finished = true;
}
