// The updater's HTTP client: one GET of a URL into an open file, on the caller's thread, with status
// and transfer reports. Plain C++ over libcurl's multi interface; the application keeps its window
// alive during the transfer through OnIdle, which the client calls at least every IdleIntervalMs.
#pragma once

#include "Exceptions.h"
#include "HttpPolicy.h"

#include <chrono>
#include <cstdint>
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
    // Redirects are answers like any other non-2xx one unless this is set.
    bool HandleRedirects = false;

    // Readable progress of the connection ("Connecting to example.org.", "Connected.", ...).
    std::function<void(const std::string& StatusText)> OnStatus;
    // Once per body: the announced length, or 0 when the body has none.
    std::function<void(int64_t WorkCountMax)> OnWorkBegin;
    // Bytes of the body received so far. Reports are coalesced to at most one per ReportIntervalMs
    // (and the last one always comes), so a handler that repaints does not throttle the transfer.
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

    // Ends a running transfer (Get then raises EHttpAborted); safe to call from any handler the
    // client calls, and when nothing runs.
    void Disconnect();

    // The status line of the last answer ("HTTP/1.1 200 OK"), empty before any.
    const std::string& ResponseText() const { return m_StatusLine; }
    long ResponseCode() const { return m_ResponseCode; }

private:
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
    static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
    size_t OnHeaderLine(const char* data, size_t length);
    size_t OnBody(const char* data, size_t length);
    void BeginBody();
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
    int m_WriteErrno = 0;
    std::string m_StatusLine;
    long m_ResponseCode = 0;
    int64_t m_ContentLength = -1;
    int64_t m_Received = 0;
    int64_t m_Reported = -1;
    std::chrono::steady_clock::time_point m_LastReport{};
    std::chrono::steady_clock::time_point m_LastIdle{};
};
