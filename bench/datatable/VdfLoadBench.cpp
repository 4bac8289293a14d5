// vdf_load_bench generate N OUT.vdf OUT.csv   writes N records (Sec + three acceleration floats) both ways
// vdf_load_bench load FILE.vdf                 loads it once; prints seconds, records and peak RSS
#include "BinaryStreamFormat.h"
#include "MemTable.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>

namespace {

int generate(long n, const char* vdf, const char* csvPath) {
    TMemTable t;
    const char* names[] = {"Sec", "AccXg", "AccYg", "AccZg"};
    for (const char* name : names)
        t.CreateField(name, ftFloat);
    t.Open();
    std::FILE* csv = std::fopen(csvPath, "wb");
    if (!csv) {
        std::perror(csvPath);
        return 1;
    }
    std::string line = "Sec,AccXg,AccYg,AccZg\n";
    std::fwrite(line.data(), 1, line.size(), csv);
    uint64_t seed = 88172645463325252ull;
    for (long i = 0; i < n; ++i) {
        // A 1 kHz recording: time, and three noisy accelerations within +-3 g.
        double v[4] = {i / 1000.0, 0, 0, 0};
        for (int k = 1; k < 4; ++k) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            v[k] = std::sin(i * 0.01 * k) + (static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5);
        }
        t.AppendRecord();
        line.clear();
        char buf[32];
        for (int k = 0; k < 4; ++k) {
            t.SetValueAsFloat(t.Fields(k), v[k]);
            auto r = std::to_chars(buf, buf + sizeof buf, v[k]);
            line.append(buf, r.ptr);
            line += k == 3 ? '\n' : ',';
        }
        std::fwrite(line.data(), 1, line.size(), csv);
    }
    std::fclose(csv);
    TBinaryStreamFormat format;
    t.SaveFile(vdf, &format);
    return 0;
}

int load(const char* path) {
    TMemTable t;
    const auto start = std::chrono::steady_clock::now();
    t.LoadFile(path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Touch the data the way the chart does, so nothing is left lazily unread.
    double sum = 0;
    const auto rows = static_cast<size_t>(t.VisibleRecordCount());
    for (size_t k = 1; k < 4; ++k)
        for (size_t r = 0; r < rows; ++r)
            sum += t.FloatAt(t.Fields(k), r);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("load_seconds %.4f\nrecords %zu\npeak_rss_kb %ld\nchecksum %g\n", seconds, rows, ru.ru_maxrss, sum);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::strcmp(argv[1], "generate") == 0)
            return generate(std::atol(argv[2]), argv[3], argv[4]);
        if (argc == 3 && std::strcmp(argv[1], "load") == 0)
            return load(argv[2]);
    } catch (const Exception& e) {
        std::fprintf(stderr, "vdf_load_bench: %s\n", e.Message.c_str());
        return 1;
    }
    std::fputs("usage: vdf_load_bench generate N OUT.vdf OUT.csv | load FILE.vdf\n", stderr);
    return 1;
}
