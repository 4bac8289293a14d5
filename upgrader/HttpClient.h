// The updater's HTTP client: one GET of a URL into an open file, on the caller's thread, with status
// and transfer reports. Plain C++ over libcurl's multi interface; the application keeps its window
// alive during the transfer through OnIdle, which the client calls at least every IdleIntervalMs.
#pragma once

#include "Exceptions.h"
#include "HttpPolicy.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// A non-2xx answer (redirects included); the message is the answer's status line.
class EHttpProtocolError : public Exception {
public:
    EHttpProtocolError(std::string statusLine, long code)
        : Exception(std::move(statusLine)), ErrorCode(code) {}
    const char* ClassName() const noexcept override { return "EHttpProtocolError"; }
    long ErrorCode;
};

// A redirect that HandleRedirects does not take: more than five in a row, from https to http, to a
// non-web address, or without an address; the message says which.
class EHttpRedirectRefused : public EHttpProtocolError {
public:
    using EHttpProtocolError::EHttpProtocolError;
    const char* ClassName() const noexcept override { return "EHttpRedirectRefused"; }
};

// Resolving, connecting, sending or receiving failed; the message is readable text.
class ENetworkError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "ENetworkError"; }
};

// Disconnect was called while the transfer ran.
class EHttpAborted : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EHttpAborted"; }
};

// The file would grow past MaxFileSize.
class EHttpTooLarge : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EHttpTooLarge"; }
};

// Writing the body into the file failed.
class EHttpWriteError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EHttpWriteError"; }
};

class THttpClient {
public:
    struct TRequest {
        std::string Accept = "text/html, */*";
        std::string UserAgent = net::kUpdaterUserAgent;
    };

    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    TRequest Request;
    bool AllowCookies = true;
    // Redirects are answers like any other non-2xx one unless this is set; then up to five in a row
    // are followed, never from https to http (EHttpRedirectRefused).
    bool HandleRedirects = false;

    // The most bytes the file may hold after a transfer (kept bytes of a resumed download included);
    // -1: no limit. A larger announced length or body ends the transfer with EHttpTooLarge.
    int64_t MaxFileSize = -1;

    // Readable progress of the connection ("Connecting to example.org.", "Connected.", ...).
    std::function<void(const std::string& StatusText)> OnStatus;
    // Once per body: the announced length, or 0 when the body has none (for a resumed download, the
    // whole file's length).
    std::function<void(int64_t WorkCountMax)> OnWorkBegin;
    // Bytes of the body received so far (for a resumed download, the kept bytes included). Reports are
    // coalesced to at most one per ReportIntervalMs (and the last one always comes), so a handler that
    // repaints does not throttle the transfer.
    std::function<void(int64_t WorkCount)> OnWork;
    std::function<void()> OnWorkEnd;
    // Called while the transfer waits or runs, at least every IdleIntervalMs: the anti-freeze hook.
    std::function<void()> OnIdle;
    int IdleIntervalMs = 100;
    int ReportIntervalMs = 40;

    // Sends a GET for Url and writes the body of a 2xx answer into Fd from its current position.
    // A body cut short by the server closing the connection counts as complete. Raises
    // EHttpProtocolError for any other status, ENetworkError for network failures, EHttpAborted after
    // Disconnect and EHttpWriteError when the file can't take the data.
    void Get(const std::string& Url, int Fd);

    // Get for a download that may continue an earlier, interrupted one of the same URL. Fd is the
    // file open for reading and writing; its bytes are kept when ValidatorFile holds the validator
    // (the ETag, else the Last-Modified date) of the answer they came from: the rest is asked for
    // with "Range: bytes=<size>-" and "If-Range: <validator>". A 206 answer for exactly that range
    // with the same validator is appended; any whole answer (a 200 instead of the 206, as a server
    // sends when the file changed) replaces the file's contents, and a 206 with another validator or
    // range, or a 416, starts over with a fresh request. Without a kept part the file is emptied
    // and fetched whole. ValidatorFile is written, before any body byte, with the validator of the
    // answer being stored (removed when that answer has no usable one), so a download cut or killed
    // at any moment can be resumed. Errors as for Get; the file and ValidatorFile stay for a later
    // attempt whatever happens.
    void GetResumable(const std::string& Url, int Fd, const std::filesystem::path& ValidatorFile);
    // Where GetResumable keeps the validator for a partial file: beside it, named
    // "<file>.part-validator".
    static std::filesystem::path ValidatorFileFor(const std::filesystem::path& PartFile);

    // Ends a running transfer (Get then raises EHttpAborted); safe to call from any handler the
    // client calls, and when nothing runs.
    void Disconnect();

    // The status line of the last answer ("HTTP/1.1 200 OK"), empty before any.
    const std::string& ResponseText() const { return m_StatusLine; }
    long ResponseCode() const { return m_ResponseCode; }
    // After a transfer: the length the file should have (the announced length, or for a resumed
    // download the whole file's; -1 when unknown) and the bytes it holds from this download (kept
    // bytes included). They differ when the server closed the connection early.
    int64_t ExpectedSize() const { return m_Expected; }
    int64_t ReceivedSize() const { return m_Received; }
    // After GetResumable: how many bytes kept from an earlier download the file holds (0 when the
    // answer replaced them, or for Get).
    int64_t KeptBytesUsed() const { return m_KeptUsed; }

private:
    struct TResume;
    void Transfer(const std::string& Url, int Fd, TResume* resume);
    int RunRequest(const std::string& url); // one request through the multi handle; a CURLcode
    bool OnHeadersDone();
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
    static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
    size_t OnHeaderLine(const char* data, size_t length);
    size_t OnBody(const char* data, size_t length);
    void BeginBody(int64_t expected);
    void ReportWork(bool force);
    void Status(const std::string& text);
    void Idle();

    void* m_Multi = nullptr;
    std::unique_ptr<net::CurlEasy> m_Easy;
    int m_Fd = -1;
    bool m_Running = false;
    bool m_AbortRequested = false;
    bool m_BodyStarted = false;
    bool m_Connected = false;
    bool m_WriteFailed = false;
    bool m_TooLarge = false;
    bool m_RestartFresh = false; // the answer cannot continue the kept bytes: start over
    int m_WriteErrno = 0;
    std::string m_StatusLine;
    long m_ResponseCode = 0;
    int64_t m_ContentLength = -1;
    int64_t m_Expected = -1;
    int64_t m_Received = 0;
    int64_t m_KeptUsed = 0;
    // Per answer: the validators and the Content-Range ("bytes first-last/total"; -1 when absent).
    std::string m_ETag;
    std::string m_LastModified;
    std::string m_Location;
    int64_t m_RangeFirst = -1;
    int64_t m_RangeTotal = -1;
    TResume* m_Resume = nullptr;
    int64_t m_Reported = -1;
    std::chrono::steady_clock::time_point m_LastReport{};
    std::chrono::steady_clock::time_point m_LastIdle{};
};
