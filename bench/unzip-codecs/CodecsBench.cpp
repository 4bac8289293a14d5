// Throughput of the codecs: our CRC-32 against zlib's crc32() on the same buffers, and AES and
// traditional decryption per byte. Run: unzip_codecs_bench [--benchmark_filter=Crc]
#include "AesDecryptor.h"
#include "Crc32.h"
#include "TraditionalCrypto.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <random>
#include <vector>
#include <zlib.h>

namespace {

// The fixed seed gives every run, and both CRC benchmarks, the same bytes; each byte is the low 8
// bits of one generator output.
std::vector<uint8_t> randomBytes(size_t size) {
    std::mt19937 rng(1);
    std::vector<uint8_t> v(size);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

void BM_Crc32Ours(benchmark::State& state) {
    // The data is made before the timing loop, so only the checksum is timed.
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(unzip::Crc32(data.data(), data.size()));
    // Bytes processed are iterations times the argument's size, so the report shows throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32Zlib(benchmark::State& state) {
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0L, data.data(), static_cast<uInt>(data.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_AesDecrypt(benchmark::State& state) {
    auto data = randomBytes(32768);
    const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The verifier is the last 2 of the 66 derived bytes for a 256-bit key.
    uint8_t derived[66];
    PKCS5_PBKDF2_HMAC_SHA1("benchmark", 9, salt, sizeof salt, 1000, sizeof derived, derived);
    unzip::AesDecryptor aes;
    // A verifier mismatch skips the benchmark with an error instead of timing a failed setup.
    if (!aes.Init("benchmark", 3, salt, derived + 64)) {
        state.SkipWithError("verifier mismatch");
        return;
    }
    for (auto _ : state) {
        aes.Decrypt(data.data(), data.size());
        // ClobberMemory forces the buffer's contents to count as used, so the decryption writes
        // cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32768);
}

void BM_TraditionalDecrypt(benchmark::State& state) {
    auto data = randomBytes(32768);
    // The decryptor is constructed outside the loop, so setting it up is not timed.
    unzip::TraditionalDecryptor decryptor("benchmark");
    for (auto _ : state) {
        decryptor.Decrypt(data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32768);
}

} // namespace

// Both CRC implementations run at 64 B, 4 KiB, 32 KiB and 1 MiB for a side-by-side comparison.
BENCHMARK(BM_Crc32Ours)->Arg(64)->Arg(4096)->Arg(32768)->Arg(1 << 20);
BENCHMARK(BM_Crc32Zlib)->Arg(64)->Arg(4096)->Arg(32768)->Arg(1 << 20);
BENCHMARK(BM_AesDecrypt);
BENCHMARK(BM_TraditionalDecrypt);
