// Starts scripts/http_test_server.py on 127.0.0.1 for one test and stops it again.
#pragma once

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the Python test server as a child process for as long as the object lives; the constructor
// returns only after the child has printed its port, so Port, Origin and Url are usable at once.
class TTestServer {
public:
    // options go before the root folder (e.g. {"--tls", cert, key}).
    explicit TTestServer(const std::string& root = {}, std::vector<std::string> options = {}) {
        // Only a leading "--tls" switches the scheme; "--tls" later in the list leaves Origin on
        // http.
        if (!options.empty() && options.front() == "--tls")
            m_Scheme = "https";
        std::vector<std::string> args{"python3", ONDEXA_SOURCE_DIR "/scripts/http_test_server.py"};
        args.insert(args.end(), options.begin(), options.end());
        if (!root.empty())
            args.push_back(root);
        // The pointers point into the strings of args, so args must stay alive until execv; execv
        // needs the trailing null.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        m_Pid = ::fork();
        // In the child, stdout becomes the pipe that carries the port line back.
        if (m_Pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, STDERR_FILENO); // the server logs every request there
            ::close(out[0]);
            ::close(out[1]);
            ::execv("/usr/bin/python3", argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        // Reads one byte at a time up to the first newline. If the child cannot exec, _exit(127)
        // closes its end of the pipe, read returns 0 and line stays empty.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        if (m_Pid < 0 || line.empty())
            throw std::runtime_error("the test server did not start");
        // std::stoi throws if the first line does not start with a number.
        m_Port = std::stoi(line);
    }
    ~TTestServer() {
        // SIGTERM and then waitpid, so the child is reaped and not left behind.
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }
    // Copies are deleted so that two objects never signal and wait for the same child.
    TTestServer(const TTestServer&) = delete;
    TTestServer& operator=(const TTestServer&) = delete;

    int Port() const { return m_Port; }
    std::string Origin() const { return m_Scheme + "://127.0.0.1:" + std::to_string(m_Port); }
    std::string Url(const std::string& path) const { return Origin() + path; }

private:
    std::string m_Scheme = "http";
    pid_t m_Pid = -1;
    int m_Port = 0;
};
