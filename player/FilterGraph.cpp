#include "FilterGraph.h"

#include "Exceptions.h"
#include "MediaTrackBar.h"
#include "VideoWindow.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mpv/client.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long RenderFile waits for the file to open or fail. Opening reads only the headers; a file on
// a slow network share can still take seconds.
constexpr double kOpenTimeoutSeconds = 20.0;

// The reply id under which mpv reports changes of the audio output in use.
constexpr uint64_t kAudioOutputProperty = 1;
// The reply id under which mpv reports the position of the frame on screen.
constexpr uint64_t kTimePosProperty = 2;

// Hardware decoding that says nothing on the terminal where it is not available. mpv's render API
// loads every hardware interop at start; the CUDA one, on a machine without NVIDIA's driver, prints
// "Cannot load libcuda.so.1" straight to stderr, past mpv's log. Where the driver loads (our own quiet
// look), mpv's safe choice runs as usual: NVDEC first. Elsewhere no interop is loaded and VA-API decodes
// with its frames copied back, or else the software decoder (VDPAU, the last of mpv's safe ones, is
// left out: without a VDPAU driver libvdpau prints too).
struct THardwareDecoding {
    const char* Hwdec;
    const char* Interop; // nullptr: mpv's own choice
};

THardwareDecoding QuietHardwareDecoding() {
    static const bool nvidia = [] {
        void* cuda = dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL);
        if (cuda)
            dlclose(cuda);
        return cuda != nullptr;
    }();
    return nvidia ? THardwareDecoding{"auto-safe", nullptr} : THardwareDecoding{"vaapi-copy", "no"};
}

int64_t SecondsToHns(double Seconds) {
    return static_cast<int64_t>(std::llround(Seconds * 1e7));
}

// " ($XXXXXXXX)." with the result code as eight capital hexadecimal digits.
std::string CodeSuffix(int Code) {
    char code[24];
    std::snprintf(code, sizeof code, " ($%08X).", static_cast<uint32_t>(Code));
    return code;
}

} // namespace

TFilterGraph::TFilterGraph(QObject* parent) : QObject(parent) {}

TFilterGraph::~TFilterGraph() {
    SetActive(false);
}

std::string TFilterGraph::ErrorText(int Code) {
    std::string text = mpv_error_string(Code);
    if (text.size() > 255)
        text.resize(255);
    return text + CodeSuffix(Code);
}

std::string TFilterGraph::OpenErrorText(const std::string& Path, int Code) {
    const auto slash = Path.find_last_of('/');
    const std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    // For a file it cannot read at all the framework says only "loading failed" (or takes a folder
    // for a playlist): the system's reason is the plain one (no such file, permission denied, a
    // folder).
    std::string cause = mpv_error_string(Code);
    if (Path.find("://") == std::string::npos) {
        struct stat info {};
        int error = 0;
        if (::stat(Path.c_str(), &info) != 0)
            error = errno;
        else if (S_ISDIR(info.st_mode))
            error = EISDIR;
        else if (::access(Path.c_str(), R_OK) != 0)
            error = errno;
        if (error) {
            cause = std::strerror(error);
            if (!cause.empty())
                cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
        }
    }
    return "Cannot open \"" + name + "\": " + cause + CodeSuffix(Code);
}

void TFilterGraph::Check(int Code) const {
    if (Code < 0)
        throw Exception(ErrorText(Code));
}

void TFilterGraph::SetActive(bool Value) {
    if (Value == Active())
        return;
    if (!Value) {
        if (m_VideoWindow)
            m_VideoWindow->DetachGraph();
        mpv_terminate_destroy(m_Mpv);
        m_Mpv = nullptr;
        m_FileLoaded = false;
        return;
    }
    // mpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle* handle = mpv_create();
    if (!handle)
        throw Exception(ErrorText(MPV_ERROR_NOMEM));
    // The options that make a player component out of mpv: it renders only through our render
    // context, stays open at the end and between files, seeks exactly, and never blocks the GUI
    // thread while we render (video-timing-offset=0).
    static const char* const options[][2] = {
        {"vo", "libmpv"},
        {"keep-open", "yes"},
        {"idle", "yes"},
        {"pause", "yes"},
        {"hr-seek", "yes"},
        // Transport streams start late; without this a seek lands one keyframe late.
        {"hr-seek-demuxer-offset", "1.5"},
        {"audio-fallback-to-null", "yes"},
        {"video-timing-offset", "0"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"osc", "no"},
        {"terminal", "no"},
        {"msg-level", "all=no"},
    };
    for (const auto& option : options)
        mpv_set_option_string(handle, option[0], option[1]);
    const THardwareDecoding decoding = QuietHardwareDecoding();
    mpv_set_option_string(handle, "hwdec", decoding.Hwdec);
    if (decoding.Interop)
        mpv_set_option_string(handle, "gpu-hwdec-interop", decoding.Interop);
    if (int rc = mpv_initialize(handle); rc < 0) {
        mpv_terminate_destroy(handle);
        Check(rc);
    }
    m_Mpv = handle;
    m_AudioOutput.clear();
    mpv_observe_property(m_Mpv, kAudioOutputProperty, "current-ao", MPV_FORMAT_STRING);
    if (m_PositionReports)
        mpv_observe_property(m_Mpv, kTimePosProperty, "time-pos", MPV_FORMAT_DOUBLE);
    // The wakeup callback runs on mpv's threads: it only queues a call into the GUI thread.
    mpv_set_wakeup_callback(
        m_Mpv,
        [](void* self) {
            QMetaObject::invokeMethod(static_cast<TFilterGraph*>(self), "ProcessEvents",
                                      Qt::QueuedConnection);
        },
        this);
    if (m_VideoWindow)
        m_VideoWindow->AttachGraph(m_Mpv);
}

void TFilterGraph::ProcessEvents() {
    while (m_Mpv) {
        mpv_event* event = mpv_wait_event(m_Mpv, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        HandleEvent(*event);
    }
}

void TFilterGraph::HandleEvent(const mpv_event& event) {
    switch (event.event_id) {
    case MPV_EVENT_FILE_LOADED:
        m_FileLoaded = true;
        break;
    case MPV_EVENT_END_FILE:
        m_FileLoaded = false;
        break;
    case MPV_EVENT_PROPERTY_CHANGE: {
        // Playback is paced by the audio output's clock; when a loaded file's output is replaced by
        // another (a device went away, the null output took over), that clock changed.
        auto* property = static_cast<mpv_event_property*>(event.data);
        if (event.reply_userdata == kTimePosProperty) {
            // mpv reports the position again whenever the frame on screen changes: while playing,
            // and after a seek, a frame step or a reload.
            if (m_PositionReports && property->format == MPV_FORMAT_DOUBLE)
                emit PositionReported(SecondsToHns(std::max(0.0, *static_cast<double*>(property->data))));
            break;
        }
        if (event.reply_userdata != kAudioOutputProperty || property->format != MPV_FORMAT_STRING)
            break;
        const std::string output = *static_cast<char**>(property->data);
        if (m_FileLoaded && !m_AudioOutput.empty() && !output.empty() && output != m_AudioOutput)
            emit ClockChanged();
        if (!output.empty())
            m_AudioOutput = output;
        break;
    }
    default:
        break;
    }
}

void TFilterGraph::ClearGraph() {
    if (!Active())
        return;
    Stop();
    const char* cmd[] = {"stop", nullptr};
    Check(mpv_command(m_Mpv, cmd));
    m_FileLoaded = false;
    m_AudioOutput.clear();
    if (m_VideoWindow)
        m_VideoWindow->ClearPicture();
}

void TFilterGraph::RenderFile(const std::string& Path) {
    if (!Active())
        return;
    // Opening is asynchronous in mpv; wait for its verdict here so a file that cannot be played fails
    // in the caller, as building a playback chain does. Events that arrive meanwhile are handled as
    // usual; only the end of this file counts as its failure.
    ProcessEvents();
    Check(mpv_set_property_string(m_Mpv, "pause", "yes"));
    const char* cmd[] = {"loadfile", Path.c_str(), "replace", nullptr};
    auto fail = [&Path](int code) { throw Exception(OpenErrorText(Path, code)); };
    if (int rc = mpv_command(m_Mpv, cmd); rc < 0)
        fail(rc);
    m_FileLoaded = false;
    QElapsedTimer clock;
    clock.start();
    bool started = false;
    for (;;) {
        double left = kOpenTimeoutSeconds - clock.elapsed() / 1000.0;
        if (left <= 0)
            fail(MPV_ERROR_LOADING_FAILED);
        mpv_event* event = mpv_wait_event(m_Mpv, left);
        HandleEvent(*event);
        switch (event->event_id) {
        case MPV_EVENT_START_FILE:
            started = true;
            break;
        case MPV_EVENT_FILE_LOADED:
            return;
        case MPV_EVENT_END_FILE:
            if (started) {
                auto* end = static_cast<mpv_event_end_file*>(event->data);
                fail(end->reason == MPV_END_FILE_REASON_ERROR && end->error < 0 ? end->error
                                                                                : MPV_ERROR_LOADING_FAILED);
            }
            break;
        default:
            break;
        }
    }
}

void TFilterGraph::Play() {
    if (!Active())
        return;
    Check(mpv_set_property_string(m_Mpv, "pause", "no"));
    if (m_TrackBar)
        m_TrackBar->StartTimer();
}

void TFilterGraph::Pause() {
    if (!Active())
        return;
    Check(mpv_set_property_string(m_Mpv, "pause", "yes"));
    if (m_TrackBar)
        m_TrackBar->StopTimer();
}

void TFilterGraph::Stop() {
    if (!Active())
        return;
    Check(mpv_set_property_string(m_Mpv, "pause", "yes"));
    // A stopped graph rests at the start of its media; with nothing loaded there is nowhere to go.
    if (m_FileLoaded) {
        const char* cmd[] = {"seek", "0", "absolute+exact", nullptr};
        mpv_command(m_Mpv, cmd);
    }
    if (m_TrackBar)
        m_TrackBar->StopTimer();
}

bool TFilterGraph::GetDuration(int64_t& Hns) const {
    double seconds = 0;
    if (!m_Mpv || mpv_get_property(m_Mpv, "duration", MPV_FORMAT_DOUBLE, &seconds) < 0)
        return false;
    Hns = SecondsToHns(seconds);
    return true;
}

bool TFilterGraph::GetCurrentPosition(int64_t& Hns) const {
    double seconds = 0;
    if (!m_Mpv || mpv_get_property(m_Mpv, "time-pos", MPV_FORMAT_DOUBLE, &seconds) < 0)
        return false;
    Hns = SecondsToHns(std::max(0.0, seconds));
    return true;
}

// No end point is ever set on the media, so it stops at its duration.
bool TFilterGraph::GetStopPosition(int64_t& Hns) const {
    return GetDuration(Hns);
}

void TFilterGraph::SetPositionReports(bool On) {
    if (On == m_PositionReports)
        return;
    m_PositionReports = On;
    if (!m_Mpv)
        return;
    if (On)
        mpv_observe_property(m_Mpv, kTimePosProperty, "time-pos", MPV_FORMAT_DOUBLE);
    else
        mpv_unobserve_property(m_Mpv, kTimePosProperty);
}

bool TFilterGraph::FrameStep(bool Forward) {
    if (!m_Mpv || !m_FileLoaded)
        return false;
    // Both commands leave the player paused on the new frame; the position bar's readings stop too.
    Check(mpv_set_property_string(m_Mpv, "pause", "yes"));
    if (m_TrackBar)
        m_TrackBar->StopTimer();
    const char* cmd[] = {Forward ? "frame-step" : "frame-back-step", nullptr};
    return mpv_command(m_Mpv, cmd) >= 0;
}

bool TFilterGraph::AtEnd() const {
    int flag = 0;
    return m_Mpv && m_FileLoaded && mpv_get_property(m_Mpv, "eof-reached", MPV_FORMAT_FLAG, &flag) >= 0 &&
           flag;
}

bool TFilterGraph::SetCurrentPosition(int64_t Hns) {
    if (!m_Mpv || !m_FileLoaded)
        return false;
    char target[40];
    std::snprintf(target, sizeof target, "%.7f", std::max<int64_t>(Hns, 0) / 1e7);
    const char* cmd[] = {"seek", target, "absolute+exact", nullptr};
    return mpv_command(m_Mpv, cmd) >= 0;
}
