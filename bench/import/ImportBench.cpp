// The text import's speed and memory: generates a logger export (time + three floats with 6 decimals)
// and imports it as Seismara and vdftool do. run_import_bench.sh compares it with pandas.read_csv.
//   import_bench generate N OUT.csv
//   import_bench import IN.csv     prints import_seconds (wall), import_cpu_seconds, records,
//                                  bytes_per_record (resident memory the table added)
#include "DataImport.h"
#include "MemTable.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <time.h>

namespace {

// Resident memory of the process in bytes (VmRSS), or 0.
size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

// CPU time of the whole process (both threads of the import), in seconds.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int generate(size_t n, const char* path) {
    std::FILE* out = std::fopen(path, "wb");
    if (!out)
        return 1;
    std::mt19937_64 rng(1);
    std::normal_distribution<double> noise(0, 0.05);
    std::string buf = "time,ax,ay,az\n";
    char num[64];
    for (size_t i = 0; i < n; ++i) {
        const double v[4] = {static_cast<double>(i) / 1000.0, noise(rng), noise(rng), 1 + noise(rng)};
        for (int k = 0; k < 4; ++k) {
            auto r = std::to_chars(num, num + sizeof num, v[k], std::chars_format::fixed, 6);
            buf.append(num, r.ptr);
            buf += k == 3 ? '\n' : ',';
        }
        if (buf.size() > (1 << 20)) {
            std::fwrite(buf.data(), 1, buf.size(), out);
            buf.clear();
        }
    }
    std::fwrite(buf.data(), 1, buf.size(), out);
    return std::fclose(out) == 0 ? 0 : 1;
}

int import(const char* path) {
    const size_t before = residentBytes();
    TMemTable table;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    const dataimport::Detection d = dataimport::ImportFile(path, {}, table);
    const double cpu = cpuSeconds() - cpuStart;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t after = residentBytes();
    std::printf("import_seconds %.4f\nimport_cpu_seconds %.4f\nrecords %zu\nbytes_per_record %.1f\n", seconds,
                cpu, d.Records, static_cast<double>(after - before) / static_cast<double>(d.Records));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "generate") == 0)
        return generate(std::strtoull(argv[2], nullptr, 10), argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "import") == 0)
        return import(argv[2]);
    std::fputs("usage: import_bench generate N OUT.csv | import IN.csv\n", stderr);
    return 2;
}
