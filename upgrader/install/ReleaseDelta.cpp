/*
 * Builds a smaller update from only the package entries that the application folder lacks.
 * PlanDelta chooses the record's files that are missing or differ, plus the manifest, sorts them
 * by their offset in the package, and merges their byte ranges into spans. AssembleDeltaPackage
 * then walks the same entries through a file holding those spans back to back, checks each local
 * header and its inflated data against the record, and copies the stored bytes unchanged into a
 * new zip. The plan ties the two calls together: the spans file must have been fetched from the
 * same plan's Spans, in order.
 */
#include "ReleaseDelta.h"

#include "PackageManifest.h"
#include "PosixIo.h"
#include "Sha256.h"
#include "ZipWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

// lstat judges a link itself rather than its target. Any mismatch, a missing path included,
// returns false.
bool presentAsRecorded(const TReleaseFile& file, const fs::path& appFolder) {
    const fs::path path = appFolder / file.Path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (file.IsLink()) {
        if (!S_ISLNK(st.st_mode))
            return false;
        // The buffer is one byte longer than the expected text, so a longer link fills it and is
        // rejected. For example, with expected "a" and actual "ab", n = 2, which is not 1.
        std::string target(file.LinkTarget.size() + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        return n >= 0 && static_cast<size_t>(n) == file.LinkTarget.size() &&
               target.compare(0, static_cast<size_t>(n), file.LinkTarget) == 0;
    }
    // The cheap checks (kind, size, all twelve permission bits) come first, so the file is hashed
    // only when they all match.
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != file.Size ||
        (st.st_mode & 07777) != (file.Mode & 07777))
        return false;
    const auto digest = DigestFile(path, file.Size);
    return digest && digest->Size == file.Size && digest->Sha256Hex == file.Sha256;
}

// Zip headers store their fields little-endian.
uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16));
}

// Reads [offset, offset + size) of the spans file through a callback, 1 MiB at a time.
template <class Sink>
bool readRange(int fd, uint64_t offset, uint64_t size, std::vector<unsigned char>& buffer, Sink&& sink) {
    // Each piece is at most one buffer long. A short read (a spans file shorter than planned) or a
    // sink returning false ends the loop with false.
    while (size > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
        if (posixio::preadFull(fd, buffer.data(), piece, static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(piece))
            return false;
        if (!sink(buffer.data(), piece))
            return false;
        offset += piece;
        size -= piece;
    }
    return true;
}

} // namespace

TDeltaPlan PlanDelta(const TReleaseRecord& record, const fs::path& appFolder, uint64_t coalesceGap) {
    TDeltaPlan plan;
    // The manifest is always fetched, even when the folder already holds it unchanged.
    for (size_t i = 0; i < record.Files.size(); ++i)
        if (record.Files[i].Path == kManifestName || !presentAsRecorded(record.Files[i], appFolder))
            plan.Entries.push_back(i);
    // Sorting by offset makes the spans ascending, which AssembleDeltaPackage relies on to walk
    // them forward only.
    std::sort(plan.Entries.begin(), plan.Entries.end(),
              [&](size_t a, size_t b) { return record.Files[a].EntryOffset < record.Files[b].EntryOffset; });
    for (size_t index : plan.Entries) {
        const TReleaseFile& f = record.Files[index];
        // Last is inclusive. An entry at 100 with a 40-byte header and 60 compressed bytes gives
        // Last = 199.
        const uint64_t first = f.EntryOffset, last = f.EntryOffset + f.HeaderSize + f.CompressedSize - 1;
        // With the default gap of 65536 and a previous Last of 199, an entry at 200 joins the
        // span, while one at 70000 does not (70000 > 199 + 1 + 65536 = 65736) and starts a new
        // span. Taking the max means Last never shrinks.
        if (!plan.Spans.empty() && first <= plan.Spans.back().Last + 1 + coalesceGap)
            plan.Spans.back().Last = std::max(plan.Spans.back().Last, last);
        else
            plan.Spans.push_back({first, last});
    }
    // Bytes counts the gaps inside joined spans too, because they are fetched as well.
    for (const TDeltaSpan& span : plan.Spans)
        plan.Bytes += span.Last - span.First + 1;
    return plan;
}

std::string AssembleDeltaPackage(const TReleaseRecord& record, const TDeltaPlan& plan,
                                 const fs::path& spansFile, const fs::path& package) {
    const posixio::UniqueFd fd = posixio::openFd(spansFile, O_RDONLY);
    if (!fd)
        return "Cannot read \"" + spansFile.string() + "\". " + std::strerror(errno);
    // One buffer holds raw reads from the spans file and the other holds inflate output, each 1
    // MiB.
    std::vector<unsigned char> buffer(1 << 20), inflated(1 << 20);
    try {
        ZipWriter zip(package);
        size_t span = 0;
        // spanStart is where the current span begins in the spans file, not in the package.
        uint64_t spanStart = 0; // the span's place in the spans file
        for (size_t index : plan.Entries) {
            const TReleaseFile& f = record.Files[index];
            // Spans ending before this entry are skipped and their lengths added. With spans
            // [100,199] and [70000,70099], an entry at 70000 gets spanStart 100 and at = 100.
            while (span < plan.Spans.size() && plan.Spans[span].Last < f.EntryOffset) {
                spanStart += plan.Spans[span].Last - plan.Spans[span].First + 1;
                ++span;
            }
            if (span == plan.Spans.size())
                return "The entry " + f.Path + " lies outside the fetched ranges";
            const uint64_t at = spanStart + (f.EntryOffset - plan.Spans[span].First);
            unsigned char header[30];
            // A zip local header is 30 bytes, and 0x04034b50 is its fixed signature.
            if (posixio::preadFull(fd.get(), header, sizeof header, static_cast<off_t>(at)) !=
                    sizeof header ||
                le32(header) != 0x04034b50)
                return "The package holds no entry header where the release record places " + f.Path;
            // Name and extra lengths sit at header bytes 26 and 28, and the method at byte 8.
            const uint16_t nameLength = le16(header + 26), extraLength = le16(header + 28);
            std::string name(nameLength, '\0');
            // HeaderSize must match the real header, because the data is read from at +
            // HeaderSize.
            if (30u + nameLength + extraLength != f.HeaderSize || le16(header + 8) != f.Method ||
                posixio::preadFull(fd.get(), name.data(), nameLength, static_cast<off_t>(at + 30)) !=
                    nameLength ||
                name != f.Path)
                return "The package's entry at " + std::to_string(f.EntryOffset) + " is not " + f.Path +
                       " as the release record says";
            // The data, checked as it will be installed: inflated, sized and hashed.
            Sha256 sha;
            // The CRC covers the uncompressed data and is handed to zip.End for the rewritten
            // entry.
            uint32_t crc = 0;
            uint64_t size = 0;
            z_stream z{};
            // Negative window bits select raw deflate without a zlib wrapper, as zip stores it.
            if (f.Method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK)
                return "zlib cannot start inflate";
            // Stored entries start as ended, so the end-of-stream check below passes for them.
            bool ended = f.Method != 8;
            const auto take = [&](const unsigned char* data, size_t length) {
                sha.Update(data, length);
                crc = static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(length)));
                size += length;
                // take returns false once output passes the recorded size, which stops inflating
                // an oversized entry early.
                return size <= f.Size;
            };
            const bool read = readRange(fd.get(), at + f.HeaderSize, f.CompressedSize, buffer,
                                        [&](const unsigned char* data, size_t length) {
                                            if (f.Method == 0)
                                                return take(data, length);
                                            // Methods other than 0 and 8 fail here. Input arriving
                                            // after the deflate stream ended also fails, so
                                            // trailing bytes in the range reject the entry.
                                            if (f.Method != 8 || ended)
                                                return false;
                                            z.next_in = const_cast<unsigned char*>(data);
                                            z.avail_in = static_cast<uInt>(length);
                                            // Each round drains up to 1 MiB of output, until all
                                            // of this piece's input is consumed or the stream
                                            // ends.
                                            while (z.avail_in > 0 && !ended) {
                                                z.next_out = inflated.data();
                                                z.avail_out = static_cast<uInt>(inflated.size());
                                                const int rc = inflate(&z, Z_NO_FLUSH);
                                                if (rc != Z_OK && rc != Z_STREAM_END)
                                                    return false;
                                                ended = rc == Z_STREAM_END;
                                                if (!take(inflated.data(), inflated.size() - z.avail_out))
                                                    return false;
                                            }
                                            return true;
                                        });
            if (f.Method == 8) {
                // The last output may still sit in zlib when the input ended exactly.
                while (read && !ended) {
                    z.next_out = inflated.data();
                    z.avail_out = static_cast<uInt>(inflated.size());
                    const int rc = inflate(&z, Z_FINISH);
                    // Z_BUF_ERROR with output room left means zlib can make no more progress.
                    // Breaking leaves `ended` false, so the entry is refused below.
                    if ((rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) ||
                        !take(inflated.data(), inflated.size() - z.avail_out) ||
                        (rc == Z_BUF_ERROR && z.avail_out))
                        break;
                    ended = rc == Z_STREAM_END;
                }
                inflateEnd(&z);
            }
            // The entry must be fully read, its stream closed, and its size and SHA-256 equal to
            // the record's.
            if (!read || !ended || size != f.Size || sha.HexDigest() != f.Sha256)
                return "The package's entry " + f.Path + " differs from the release record";
            // Written again as it was stored: same method, date and data.
            ZipWriter::Entry entry;
            entry.Name = f.Path;
            entry.Mode = f.Mode;
            entry.Method = static_cast<uint16_t>(f.Method);
            entry.SizeHint = f.Size;
            // Header bytes 10 to 13 hold the DOS time and date, copied so the entry keeps its
            // timestamp.
            entry.DosTime = le32(header + 10);
            zip.Begin(entry);
            // A second pass copies the compressed bytes as they are, instead of keeping the entry
            // in memory.
            if (!readRange(fd.get(), at + f.HeaderSize, f.CompressedSize, buffer,
                           [&](const unsigned char* data, size_t length) {
                               zip.Write(data, length);
                               return true;
                           }))
                return "Cannot read \"" + spansFile.string() + "\"";
            zip.End(crc, f.CompressedSize, f.Size);
        }
        zip.Finish();
    } catch (const std::runtime_error& e) {
        // Errors thrown by ZipWriter become the returned message.
        return e.what();
    }
    return {};
}
