// vdf_load_bench generate N OUT.vdf OUT.csv   writes N records (Sec + three acceleration floats) both
//                                             ways (OUT.csv "-": the .vdf only)
// vdf_load_bench load FILE.vdf                 loads it once; prints seconds, records and peak RSS
#include "BinaryStreamFormat.h"
#include "Extended.h"
#include "MemTable.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// The stream up to its record list start, as the library writes it for the bench's four float fields.
std::vector<uint8_t> streamHead() {
    TMemTable t;
    for (const char* name : {"Sec", "AccXg", "AccYg", "AccZg"})
        t.CreateField(name, ftFloat);
    t.Open();
    TMemoryStream out;
    TBinaryStreamFormat format;
    t.SaveStream(out, &format);
    std::vector<uint8_t> head = out.Bytes();
    head.pop_back(); // the end of the (empty) record list
    return head;
}

// Streams the records straight to the files, so that 100 million of them need no table in memory.
// csvPath "-" writes no CSV.
int generate(long n, const char* vdfPath, const char* csvPath) {
    std::FILE* vdf = std::fopen(vdfPath, "wb");
    std::FILE* csv = std::strcmp(csvPath, "-") == 0 ? nullptr : std::fopen(csvPath, "wb");
    if (!vdf || (!csv && std::strcmp(csvPath, "-") != 0)) {
        std::perror("vdf_load_bench generate");
        return 1;
    }
    const std::vector<uint8_t> head = streamHead();
    std::fwrite(head.data(), 1, head.size(), vdf);
    std::string line = "Sec,AccXg,AccYg,AccZg\n";
    if (csv)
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
        // list start, status 0, then per value "not null" and the extended float, list end: 52 bytes
        uint8_t rec[52] = {0x01, 0x02, 0x00};
        for (int k = 0; k < 4; ++k) {
            rec[3 + 12 * k] = 0x08;
            rec[4 + 12 * k] = 0x05;
            detail::DoubleToExtended(v[k], rec + 5 + 12 * k);
        }
        rec[51] = 0x00;
        std::fwrite(rec, 1, sizeof rec, vdf);
        if (csv) {
            line.clear();
            char buf[32];
            for (int k = 0; k < 4; ++k) {
                auto r = std::to_chars(buf, buf + sizeof buf, v[k]);
                line.append(buf, r.ptr);
                line += k == 3 ? '\n' : ',';
            }
            std::fwrite(line.data(), 1, line.size(), csv);
        }
    }
    const uint8_t end = 0x00; // end of the record list
    std::fwrite(&end, 1, 1, vdf);
    const bool ok = std::fclose(vdf) == 0 && (!csv || std::fclose(csv) == 0);
    return ok ? 0 : 1;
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
    std::printf("load_seconds %.4f\nrecords %zu\npeak_rss_kb %ld\nchecksum %g\n", seconds, rows, ru.ru_maxrss,
                sum);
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
