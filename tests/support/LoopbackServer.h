// The project's loopback HTTP test server (scripts/http_test_server.py, run by /usr/bin/python3) on
// 127.0.0.1 for the lifetime of the object: started in the constructor, which waits for the port it
// prints, and stopped by its PID in the destructor. Loopback addresses are added to no_proxy/NO_PROXY
// so that a proxy set in the environment never intercepts the tests. The server's request log goes to
// a temporary file, read through Log(), Requests() and BodyBytesServed().
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class LoopbackServer {
public:
    // A certificate and key (PEM) to serve https with.
    struct Tls {
        std::string certificate;
        std::string key;
    };

    // root: the folder whose files are served (empty: the special paths only).
    explicit LoopbackServer(const std::filesystem::path& root = {}, const Tls* tls = nullptr) {
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        if (tls)
            m_scheme = "https";
        std::vector<std::string> args{"/usr/bin/python3", ONDEXA_HTTP_TEST_SERVER};
        if (tls)
            args.insert(args.end(), {"--tls", tls->certificate, tls->key});
        if (!root.empty())
            args.push_back(root.string());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        std::string logPattern = (std::filesystem::temp_directory_path() / "loopback-log-XXXXXX").string();
        const int logFd = ::mkstemp(logPattern.data());
        if (logFd < 0)
            throw std::runtime_error("cannot create the test server's log file");
        m_logPath = logPattern;
        int out[2];
        if (::pipe(out) != 0) {
            ::close(logFd);
            throw std::runtime_error("pipe failed");
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(logFd, STDERR_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::close(logFd);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(logFd);
        std::string line;
        char c;
        while (m_pid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        m_port = std::atoi(line.c_str());
        if (m_port <= 0) {
            Stop();
            throw std::runtime_error("the test HTTP server did not start");
        }
    }
    ~LoopbackServer() { Stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return m_port; }
    std::string Origin() const { return m_scheme + "://127.0.0.1:" + std::to_string(m_port); }
    std::string Url(const std::string& path) const { return Origin() + path; }

    // Everything logged so far: per request "METHOD PATH" and its headers (indented), then
    // "  => STATUS, N body bytes" once its answer is over.
    std::string Log() const {
        std::ifstream in(m_logPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The request lines ("GET /path?query"), in the order they arrived.
    std::vector<std::string> Requests() const {
        std::vector<std::string> requests;
        std::istringstream lines(Log());
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != ' ')
                requests.push_back(line);
        return requests;
    }

    // Body bytes written over every answer so far. The server logs an answer just after its last
    // byte left, so this waits (up to five seconds) until every request logged has its answer line.
    int64_t BodyBytesServed() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            int64_t bytes = 0;
            size_t requests = 0, answers = 0;
            std::istringstream lines(Log());
            for (std::string line; std::getline(lines, line);) {
                if (!line.empty() && line[0] != ' ')
                    ++requests;
                else if (line.rfind("  => ", 0) == 0) {
                    ++answers;
                    bytes += std::atoll(line.c_str() + line.find(", ") + 2);
                }
            }
            if (answers >= requests || std::chrono::steady_clock::now() >= deadline)
                return bytes;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
        }
        if (!m_logPath.empty()) {
            std::error_code ec;
            std::filesystem::remove(m_logPath, ec);
            m_logPath.clear();
        }
    }

    std::string m_scheme = "http";
    std::string m_logPath;
    pid_t m_pid = -1;
    int m_port = 0;
};
