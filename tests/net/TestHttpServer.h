// Runs scripts/http_test_server.py on 127.0.0.1 for the lifetime of the object: started in the
// constructor (which waits for the port it prints), stopped by its PID in the destructor. Loopback
// addresses are added to no_proxy so a proxy set in the environment never intercepts the tests.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class TestHttpServer {
public:
    // root: the folder whose files are served (may be empty: special paths only).
    explicit TestHttpServer(const std::string& root = {}) {
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        const std::string script = std::string(ONDEXA_SOURCE_DIR) + "/scripts/http_test_server.py";
        m_pid = fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            if (root.empty())
                execlp("python3", "python3", script.c_str(), static_cast<char*>(nullptr));
            else
                execlp("python3", "python3", script.c_str(), root.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        FILE* stream = fdopen(out[0], "r");
        char line[32] = {};
        const bool got = stream && std::fgets(line, sizeof line, stream) != nullptr;
        if (stream)
            std::fclose(stream);
        m_port = got ? std::atoi(line) : 0;
        if (m_port <= 0) {
            stop();
            throw std::runtime_error("the test HTTP server did not start");
        }
    }
    ~TestHttpServer() { stop(); }
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
        }
    }

    pid_t m_pid = -1;
    int m_port = 0;
};
