// Patchwell's download path as the program runs it: the window's own HTTP client with its progress
// handlers (label, progress bar, event processing) attached, GET into a file.
// Usage: upgrader_download_bench URL OUTPUT_FILE
// Prints "seconds bytes peak_rss_kib" on one line. With BENCH_RESUME set the download is resumable:
// it continues what OUTPUT_FILE holds (validator beside it) instead of emptying it.
#include "CommandLine.h"
#include "HttpClient.h"
#include "MiscRefsGui.h"
#include "PatchwellMain.h"

#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    TApplication app(argc, argv);
    TPatchwellMainFrm form;
    form.Timer1->stop(); // only the download is measured
    form.show();
    QCoreApplication::processEvents();
    if (std::getenv("BENCH_BARE")) { // the client alone, for comparison
        form.Http1->OnWork = nullptr;
        form.Http1->OnWorkBegin = nullptr;
        form.Http1->OnStatus = nullptr;
        form.Http1->OnIdle = nullptr;
    }

    const bool resume = std::getenv("BENCH_RESUME") != nullptr;
    int fd = ::open(argv[2], resume ? O_RDWR | O_CREAT : O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    try {
        if (resume)
            form.Http1->GetResumable(argv[1], fd, THttpClient::ValidatorFileFor(argv[2]));
        else
            form.Http1->Get(argv[1], fd);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    ::close(fd);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    off_t size = 0;
    if (int in = ::open(argv[2], O_RDONLY); in >= 0) {
        size = ::lseek(in, 0, SEEK_END);
        ::close(in);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %lld %ld\n", seconds, static_cast<long long>(size), usage.ru_maxrss);
    return 0;
}
