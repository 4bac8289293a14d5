/*
 * Helpers for the codec tests: file reading and writing, shell commands run in a folder, a small
 * reader for an archive's first entry, raw inflate, SHA-256 hex, seeded sample content, and
 * vector-backed input and output. VectorInput keeps a reference, so its vector must outlive it.
 */
#include "CodecTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <openssl/evp.h>
#include <random>
#include <stdexcept>
#include <zlib.h>

namespace codectest {

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    // The extra parentheses keep this from parsing as a function declaration.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

int runIn(const std::filesystem::path& dir, const std::string& command) {
    const std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
    return std::system(line.c_str());
}

namespace {

uint16_t le16(const Bytes& b, size_t at) {
    // Every field read passes this check, so a truncated archive throws instead of reading past
    // the buffer.
    if (at + 2 > b.size())
        throw std::runtime_error("archive too short");
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t le32(const Bytes& b, size_t at) {
    return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}

} // namespace

RawEntry readFirstEntry(const std::filesystem::path& archive) {
    const Bytes zip = readFile(archive);
    if (zip.size() < 22)
        throw std::runtime_error("not an archive");
    // The end record is at least 22 bytes, so the search starts there and walks back over any
    // archive comment to the signature.
    size_t end = zip.size() - 22;
    while (le32(zip, end) != 0x06054b50) {
        if (end == 0)
            throw std::runtime_error("no end record");
        --end;
    }
    // Offset 16 of the end record is where the central directory starts; its first header
    // describes the first entry.
    const size_t central = le32(zip, end + 16);
    if (le32(zip, central) != 0x02014b50)
        throw std::runtime_error("no central record");
    RawEntry e;
    e.flags = le16(zip, central + 8);
    e.method = le16(zip, central + 10);
    e.dosTime = le16(zip, central + 12);
    e.dosDate = le16(zip, central + 14);
    e.crc = le32(zip, central + 16);
    e.compressedSize = le32(zip, central + 20);
    e.uncompressedSize = le32(zip, central + 24);
    const size_t nameLength = le16(zip, central + 28), extraLength = le16(zip, central + 30);
    const size_t local = le32(zip, central + 42);
    e.extra.assign(zip.begin() + central + 46 + nameLength,
                   zip.begin() + central + 46 + nameLength + extraLength);
    if (le32(zip, local) != 0x04034b50)
        throw std::runtime_error("no local header");
    // The local header is 30 bytes plus its own name and extra field, whose lengths at 26 and 28
    // can differ from the central ones.
    const size_t data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
    if (data + e.compressedSize > zip.size())
        throw std::runtime_error("entry data past the end");
    e.data.assign(zip.begin() + data, zip.begin() + data + e.compressedSize);
    return e;
}

Bytes inflateRaw(const Bytes& compressed, bool& ok) {
    z_stream z{};
    ok = false;
    // Negative window bits select raw deflate, with no zlib header or checksum.
    if (inflateInit2(&z, -15) != Z_OK)
        return {};
    Bytes out;
    uint8_t block[16384];
    z.next_in = const_cast<Bytes::value_type*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    int rc;
    // Each pass refills the 16 KiB block and keeps what inflate wrote; the loop ends at stream
    // end, on a data error, or on Z_BUF_ERROR when input runs out first, and only stream end
    // counts as success.
    do {
        z.next_out = block;
        z.avail_out = sizeof block;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), block, block + (sizeof block - z.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&z);
    ok = rc == Z_STREAM_END;
    return ok ? out : Bytes{};
}

std::string sha256Hex(const Bytes& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

Bytes sampleContent(size_t size, uint32_t seed) {
    static const char* words[] = {"sensor ", "vibration ", "amplitude ", "0.125 ", "frame\n", "update "};
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size);
    // One choice in four adds 64 random bytes, otherwise a word; both stop at size, so the result
    // is exactly size bytes and the same for the same seed.
    while (out.size() < size) {
        if (rng() % 4 == 0) {
            for (int i = 0; i < 64 && out.size() < size; ++i)
                out.push_back(static_cast<uint8_t>(rng()));
        } else {
            for (const char* p = words[rng() % 6]; *p && out.size() < size; ++p)
                out.push_back(static_cast<uint8_t>(*p));
        }
    }
    return out;
}

size_t VectorInput::Read(uint8_t* buffer, size_t max) {
    // With chunk 1 every call gives one byte; 0 is returned once everything has been handed out.
    const size_t n = std::min({max, chunk_, bytes_.size() - pos_});
    if (n > 0)
        std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

void VectorOutput::Write(const uint8_t* data, size_t size) {
    bytes.insert(bytes.end(), data, data + size);
    largestBlock = std::max(largestBlock, size);
}

} // namespace codectest
