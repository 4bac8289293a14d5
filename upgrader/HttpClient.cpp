#include "HttpClient.h"

#include "PosixIo.h"
#include "Redirects.h"
#include "TransferFailure.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string HostOf(const std::string& url) {
    std::string host;
    if (CURLU* u = curl_url()) {
        char* h = nullptr;
        if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
            host = h;
        }
        curl_free(h);
        curl_url_cleanup(u);
    }
    return host;
}

bool StartsWithNoCase(const char* data, size_t length, const char* prefix) {
    size_t n = std::strlen(prefix);
    return length >= n && strncasecmp(data, prefix, n) == 0;
}

// The value of a header line whose name (with its colon) is `name`, without surrounding blanks.
std::string HeaderValue(const char* data, size_t length, size_t nameLength) {
    std::string value(data + nameLength, length - nameLength);
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

bool IsSuccess(long code) {
    return code >= 200 && code <= 299;
}

// Keeps the caller's running flag honest on every way out of Get.
struct RunningGuard {
    bool& flag;
    explicit RunningGuard(bool& f) : flag(f) { flag = true; }
    ~RunningGuard() { flag = false; }
};

// The kept validator. It lies in a folder others may write to: only a regular file of the effective
// user is read, never one behind a link (its text is sent to the server).
std::string ReadValidator(const std::filesystem::path& file) {
    posixio::UniqueFd fd = posixio::openFd(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    char buffer[512];
    const ssize_t n = posixio::readFull(fd.get(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) == sizeof buffer)
        return {};
    std::string text(buffer, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Writes the validator into a new file under a private name and renames it into place, so nothing
// that stood at the name (a link to another file) is written through. False when it could not be.
bool WriteValidator(const std::filesystem::path& file, const std::string& line) {
    std::string temporary = file.string() + ".XXXXXX";
    const int raw = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (raw < 0)
        return false;
    posixio::UniqueFd fd(raw);
    if (!posixio::writeAll(fd.get(), line.data(), line.size()) ||
        ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

// The state of a GetResumable call.
struct THttpClient::TResume {
    std::filesystem::path validatorFile;
    int64_t kept = 0;      // bytes of the file asked to be kept (0: a whole answer is wanted)
    std::string validator; // sent in If-Range with the Range request
};

std::filesystem::path THttpClient::ValidatorFileFor(const std::filesystem::path& PartFile) {
    return PartFile.string() + ".part-validator";
}

THttpClient::THttpClient() : m_Easy(std::make_unique<net::CurlEasy>()) {
    m_Multi = curl_multi_init();
}

THttpClient::~THttpClient() {
    m_Easy.reset(); // a handle goes before the multi handle it was used with
    if (m_Multi)
        curl_multi_cleanup(static_cast<CURLM*>(m_Multi));
}

void THttpClient::Disconnect() {
    if (m_Running)
        m_AbortRequested = true;
}

void THttpClient::Status(const std::string& text) {
    if (OnStatus)
        OnStatus(text);
}

void THttpClient::Idle() {
    auto now = Clock::now();
    if (OnIdle && now - m_LastIdle >= std::chrono::milliseconds(IdleIntervalMs / 4)) {
        m_LastIdle = now;
        OnIdle();
    }
}

size_t THttpClient::HeaderCallback(char* data, size_t size, size_t count, void* self) {
    return static_cast<THttpClient*>(self)->OnHeaderLine(data, size * count);
}

size_t THttpClient::WriteCallback(char* data, size_t size, size_t count, void* self) {
    return static_cast<THttpClient*>(self)->OnBody(data, size * count);
}

size_t THttpClient::OnHeaderLine(const char* data, size_t length) {
    if (!m_Connected) {
        m_Connected = true;
        Status("Connected.");
    }
    if (StartsWithNoCase(data, length, "HTTP/")) {
        // A new answer begins (after an interim 1xx one, or after a redirect when those are followed).
        std::string line(data, length);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        m_StatusLine = line;
        m_ResponseCode = 0;
        m_ContentLength = -1;
        m_ETag.clear();
        m_LastModified.clear();
        m_Location.clear();
        m_RangeFirst = m_RangeTotal = -1;
        auto space = line.find(' ');
        if (space != std::string::npos)
            m_ResponseCode = std::strtol(line.c_str() + space + 1, nullptr, 10);
    } else if (StartsWithNoCase(data, length, "Content-Length:")) {
        std::string value(data + 15, length - 15);
        char* end = nullptr;
        long long n = std::strtoll(value.c_str(), &end, 10);
        if (end != value.c_str() && n >= 0)
            m_ContentLength = n;
    } else if (StartsWithNoCase(data, length, "ETag:")) {
        m_ETag = HeaderValue(data, length, 5);
    } else if (StartsWithNoCase(data, length, "Location:")) {
        m_Location = HeaderValue(data, length, 9);
    } else if (StartsWithNoCase(data, length, "Last-Modified:")) {
        m_LastModified = HeaderValue(data, length, 14);
    } else if (StartsWithNoCase(data, length, "Content-Range:")) {
        // "bytes first-last/total", or "bytes */total" on a 416.
        const std::string value = HeaderValue(data, length, 14);
        int64_t first = 0, last = 0, total = 0;
        if (std::sscanf(value.c_str(), "bytes %" SCNd64 "-%" SCNd64 "/%" SCNd64, &first, &last, &total) ==
            3) {
            m_RangeFirst = first;
            m_RangeTotal = total;
        } else if (std::sscanf(value.c_str(), "bytes */%" SCNd64, &total) == 1) {
            m_RangeTotal = total;
        }
    } else if (length <= 2 && m_ResponseCode >= 200 && !OnHeadersDone()) {
        return 0; // ends the transfer; Transfer starts over as OnHeadersDone decided
    }
    return length;
}

// The headers of a final answer are in. For a resumable download this decides what the body is:
// the rest of the kept bytes (a 206 for exactly the range asked, from the same representation), or
// the whole file (any other 2xx answer), whose validator is stored before the first body byte.
// Returns false when the transfer must start over with a fresh request.
bool THttpClient::OnHeadersDone() {
    m_Expected = m_ContentLength;
    if (!m_Resume || !IsSuccess(m_ResponseCode))
        return true;
    TResume& resume = *m_Resume;
    if (resume.kept > 0 && m_ResponseCode == 206) {
        const std::string& current = resume.validator.front() == '"' ? m_ETag : m_LastModified;
        if (m_RangeFirst != resume.kept || current != resume.validator) {
            m_RestartFresh = true;
            return false;
        }
        if (::lseek(m_Fd, static_cast<off_t>(resume.kept), SEEK_SET) < 0) {
            m_WriteFailed = true;
            m_WriteErrno = errno;
            return false;
        }
        m_Received = resume.kept;
        m_KeptUsed = resume.kept;
        m_Expected = m_RangeTotal >= 0      ? m_RangeTotal
                     : m_ContentLength >= 0 ? resume.kept + m_ContentLength
                                            : -1;
        return true;
    }
    // A whole answer: the file holds nothing but this body, and the validator belongs to it. The file
    // is emptied before the new validator is written, so the two never disagree on disk.
    if (resume.kept > 0 && (::ftruncate(m_Fd, 0) != 0 || ::lseek(m_Fd, 0, SEEK_SET) < 0)) {
        m_WriteFailed = true;
        m_WriteErrno = errno;
        return false;
    }
    resume.kept = 0;
    // If-Range takes only a strong entity tag; a weak one falls back to the date.
    const bool strongTag = !m_ETag.empty() && m_ETag.front() == '"';
    const std::string validator = strongTag ? m_ETag : m_LastModified;
    std::error_code ignored;
    std::filesystem::remove(resume.validatorFile, ignored);
    if (!validator.empty() && !WriteValidator(resume.validatorFile, validator + "\n"))
        std::filesystem::remove(resume.validatorFile, ignored); // no resume then, but no wrong one
    return true;
}

void THttpClient::BeginBody(int64_t expected) {
    m_BodyStarted = true;
    if (OnWorkBegin)
        OnWorkBegin(expected >= 0 ? expected : 0);
    m_LastReport = Clock::now();
}

void THttpClient::ReportWork(bool force) {
    if (!OnWork || m_Received == m_Reported)
        return;
    auto now = Clock::now();
    if (force || now - m_LastReport >= std::chrono::milliseconds(ReportIntervalMs)) {
        m_LastReport = now;
        m_Reported = m_Received;
        OnWork(m_Received);
    }
}

size_t THttpClient::OnBody(const char* data, size_t length) {
    // The body of an error answer never reaches the file; stopping here ends the transfer early.
    if (m_AbortRequested || !IsSuccess(m_ResponseCode) || m_RestartFresh)
        return 0;
    if (!m_BodyStarted)
        BeginBody(m_Expected);
    // Past the limit not a byte more is written: an announced length beyond it stops the transfer
    // before the first body byte, a longer body as soon as it passes.
    if (MaxFileSize >= 0 &&
        (m_Expected > MaxFileSize || m_Received + static_cast<int64_t>(length) > MaxFileSize)) {
        m_TooLarge = true;
        return 0;
    }
    if (!posixio::writeAll(m_Fd, data, length)) {
        m_WriteFailed = true;
        m_WriteErrno = errno;
        return 0;
    }
    m_Received += static_cast<int64_t>(length);
    ReportWork(false);
    Idle();
    return m_AbortRequested ? 0 : length;
}

void THttpClient::Get(const std::string& Url, int Fd) {
    Transfer(Url, Fd, nullptr);
}

void THttpClient::GetResumable(const std::string& Url, int Fd, const std::filesystem::path& ValidatorFile) {
    TResume resume;
    resume.validatorFile = ValidatorFile;
    struct stat st {};
    if (::fstat(Fd, &st) != 0)
        throw EHttpWriteError(std::string("Cannot read the partial download: ") + std::strerror(errno));
    resume.validator = ReadValidator(ValidatorFile);
    if (st.st_size > 0 && !resume.validator.empty())
        resume.kept = st.st_size;
    Transfer(Url, Fd, &resume);
}

void THttpClient::Transfer(const std::string& Url, int Fd, TResume* resume) {
    if (m_Running)
        throw Exception("The HTTP client is already transferring");
    if (!*m_Easy || !m_Multi)
        throw ENetworkError("The HTTP library could not be initialised");
    RunningGuard running(m_Running);
    CURL* easy = m_Easy->get();

    m_Fd = Fd;
    m_Resume = resume;
    m_AbortRequested = false;
    m_WriteFailed = false;
    m_TooLarge = false;
    m_LastIdle = Clock::now();

    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    // The handle outlives this call: it must not keep pointers to this frame's buffers.
    struct RequestGuard {
        CURL* easy;
        curl_slist*& list;
        ~RequestGuard() {
            curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
            curl_slist_free_all(list);
        }
    } requestGuard{easy, headers};

    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, Request.UserAgent.c_str());
    // Redirects are followed here, hop by hop, so that each hop is checked before it is requested.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    if (AllowCookies)
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, ""); // the engine on, no file read
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &THttpClient::HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &THttpClient::WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    // A larger receive buffer means fewer callbacks per megabyte; 256 KiB is well inside libcurl's limit.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);

    // Without kept bytes a resumable download starts from an empty file, with no validator on disk
    // until the answer brings one.
    const auto startFresh = [&] {
        resume->kept = 0;
        std::error_code ec;
        std::filesystem::remove(resume->validatorFile, ec);
        if (ec || ::ftruncate(Fd, 0) != 0 || ::lseek(Fd, 0, SEEK_SET) < 0)
            throw EHttpWriteError("Cannot empty the partial download: " +
                                  (ec ? ec.message() : std::string(std::strerror(errno))));
    };
    if (resume && resume->kept == 0)
        startFresh();

    std::string url = Url;
    int followed = 0;
    for (;;) {
        curl_slist_free_all(headers);
        headers = curl_slist_append(nullptr, ("Accept: " + Request.Accept).c_str());
        if (resume && resume->kept > 0) {
            headers =
                curl_slist_append(headers, ("Range: bytes=" + std::to_string(resume->kept) + "-").c_str());
            headers = curl_slist_append(headers, ("If-Range: " + resume->validator).c_str());
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        errorBuffer[0] = '\0';

        const auto result = static_cast<CURLcode>(RunRequest(url));
        if (m_AbortRequested)
            throw EHttpAborted("Operation aborted.");
        if (m_TooLarge)
            throw EHttpTooLarge("The answer holds more than " + std::to_string(MaxFileSize) + " bytes");
        if (m_WriteFailed)
            throw EHttpWriteError(std::string("Cannot write the downloaded data: ") +
                                  std::strerror(m_WriteErrno));
        if (m_RestartFresh) {
            startFresh();
            continue;
        }
        if (HandleRedirects && net::IsRedirectStatus(m_ResponseCode)) {
            // The Location header, not CURLINFO_REDIRECT_URL: libcurl leaves that empty once the
            // redirect's body was refused (which ends the answer early).
            net::RedirectHop hop = net::NextRedirect(url, m_Location.c_str(), followed++);
            if (hop.Url.empty())
                throw EHttpRedirectRefused(hop.Refusal, m_ResponseCode);
            url = std::move(hop.Url);
            continue;
        }
        if (resume && resume->kept > 0 && m_ResponseCode == 416) {
            // Nothing lies past the kept bytes: they are the whole file when the server says so.
            if (m_RangeTotal == resume->kept) {
                m_Received = m_Expected = m_KeptUsed = resume->kept;
                BeginBody(m_Expected);
                ReportWork(true);
                if (OnWorkEnd)
                    OnWorkEnd();
                return;
            }
            startFresh();
            continue;
        }
        bool bodyComplete = result == CURLE_OK || result == CURLE_PARTIAL_FILE;
        if (m_ResponseCode != 0 && !IsSuccess(m_ResponseCode) &&
            (bodyComplete || result == CURLE_WRITE_ERROR))
            throw EHttpProtocolError(m_StatusLine, m_ResponseCode);
        if (!bodyComplete) {
            if (m_Easy->FellSilent())
                throw ENetworkError(net::DescribeTransferFailure(result, {}, true, m_Easy->SilenceLimit()));
            throw ENetworkError(errorBuffer[0] ? errorBuffer : curl_easy_strerror(result));
        }
        // An answer that closes early counts as complete: the shortened file fails later, where its
        // contents are checked.
        if (!m_BodyStarted)
            BeginBody(m_Expected);
        ReportWork(true);
        if (OnWorkEnd)
            OnWorkEnd();
        return;
    }
}

int THttpClient::RunRequest(const std::string& url) {
    CURL* easy = m_Easy->get();
    auto* multi = static_cast<CURLM*>(m_Multi);
    m_BodyStarted = false;
    m_Connected = false;
    m_RestartFresh = false;
    m_StatusLine.clear();
    m_ResponseCode = 0;
    m_ContentLength = -1;
    m_Expected = -1;
    m_Received = 0;
    m_KeptUsed = 0;
    m_Reported = -1;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());

    std::string host = HostOf(url);
    Status("Resolving hostname " + host + ".");
    Status("Connecting to " + host + ".");

    m_Easy->BeginTransfer();
    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished && !m_AbortRequested) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            curl_multi_remove_handle(multi, easy);
            throw ENetworkError(curl_multi_strerror(mc));
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                finished = true;
            }
        }
        if (finished || m_AbortRequested)
            break;
        int ready = 0;
        curl_multi_poll(multi, nullptr, 0, IdleIntervalMs / 2, &ready);
        Idle();
    }
    curl_multi_remove_handle(multi, easy);

    Status("Disconnecting.");
    Status("Disconnected.");
    return result;
}
