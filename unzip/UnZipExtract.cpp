// TUnZip: the extraction run (selection, counts, progress) and the extraction of one entry.
//
// Each entry is decoded into a temporary file beside its target; only when the data checked out
// (CRC-32, AES authentication) is that file renamed over the target. A failed, cancelled or
// interrupted entry therefore never destroys the file it would have replaced.
#include "AesDecryptor.h"
#include "BufferedFileStream.h"
#include "CodePages.h"
#include "Crc32.h"
#include "Exceptions.h"
#include "LegacyDecoders.h"
#include "TraditionalCrypto.h"
#include "UnZip.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <fcntl.h>
#include <filesystem>
#include <libdeflate.h>
#include <optional>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr size_t kBlock = 32768; // data moves in blocks of this size
// Deflate entries up to these sizes are decoded in one piece (libdeflate, about twice as fast as
// streaming zlib); together they bound the run's memory at 40 MiB. 1032:1 is Deflate's
// largest possible expansion, so a size claim beyond it cannot be honest and goes the streaming way.
constexpr uint64_t kWholeInMax = 16u << 20, kWholeOutMax = 24u << 20, kDeflateMaxRatio = 1032;

// A buffer that grows and is reused, without clearing its bytes.
struct RawBuffer {
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
    uint8_t* reserve(size_t n) {
        if (n > capacity) {
            data.reset(new uint8_t[n]);
            capacity = n;
        }
        return data.get();
    }
};

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

std::u32string lowerCodePoints(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        char32_t c = codepage::DecodeUtf8(s, i);
        out.push_back(static_cast<char32_t>(std::towlower(static_cast<wint_t>(c))));
    }
    return out;
}

// '*' matches any run of characters, '?' any one character.
bool wildcardMatch(const std::u32string& text, const std::u32string& pattern) {
    size_t t = 0, p = 0, starP = std::u32string::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            starP = p++;
            starT = t;
        } else if (starP != std::u32string::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

std::string withSlashes(std::string s) {
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    if (prefix.size() > text.size())
        return false;
    return lowerCodePoints(text.substr(0, prefix.size())) == lowerCodePoints(prefix);
}

struct DosStamp {
    int year, month, day, hour, minute, second;
    auto tie() const { return std::tie(year, month, day, hour, minute, second); }
};

DosStamp splitDos(uint32_t v) {
    const unsigned t = v & 0xFFFF, d = v >> 16;
    return {static_cast<int>((d >> 9) + 1980), static_cast<int>((d >> 5) & 15),
            static_cast<int>(d & 31),          static_cast<int>(t >> 11),
            static_cast<int>((t >> 5) & 63),   static_cast<int>((t & 31) * 2)};
}

bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// The entry's date as a checked calendar date (a day its month lacks cannot be encoded).
DosStamp encodeEntryDate(uint32_t dos) {
    DosStamp s = splitDos(SanitizeDosDateTime(dos));
    if (s.day > daysInMonth(s.year, s.month))
        throw EConvertError("Invalid argument to date encode");
    return s;
}

DosStamp localDosStamp(const struct timespec& ts) {
    time_t t = ts.tv_sec;
    struct tm tm {};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec / 2 * 2};
}

mode_t currentUmask() {
    static const mode_t mask = [] {
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return mask;
}

// Removes the temporary output file unless it was renamed into place.
struct TempFile {
    std::string path;
    ~TempFile() {
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

} // namespace

struct TUnZip::Run {
    std::vector<uint8_t> in = std::vector<uint8_t>(kBlock);
    std::vector<uint8_t> out = std::vector<uint8_t>(kBlock);
    int32_t filesToDo = 0;
    int64_t byteTotal = 0;
    int64_t bytesDone = 0;
    int32_t extracted = 0;
    bool retry = false;
    RawBuffer wholeIn, wholeOut;
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor{
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor};
};

// The per-entry decoding state: input reading with decryption, and the output step.
class EntryDecoder : public unzip::CompressedInput, public unzip::DecodedOutput {
public:
    TUnZip& owner;
    TBufferedFileStream& zip;
    TBufferedFileStream* out = nullptr;
    std::vector<uint8_t>& inBuf;
    uint64_t left = 0;    // compressed bytes left to read
    uint64_t written = 0; // output bytes of the entry
    uint64_t uncompressed = 0;
    uint32_t crc = 0xFFFFFFFF;
    unzip::TraditionalDecryptor* traditional = nullptr;
    unzip::AesDecryptor* aes = nullptr;
    std::function<void()> pump;
    std::function<void(size_t)> progress;

    EntryDecoder(TUnZip& o, TBufferedFileStream& z, std::vector<uint8_t>& buf)
        : owner(o), zip(z), inBuf(buf) {}

    size_t Read(uint8_t* buffer, size_t max) override {
        if (left == 0 || max == 0)
            return 0;
        if (pump)
            pump();
        const size_t n = static_cast<size_t>(std::min<uint64_t>({left, max, kBlock}));
        if (zip.Read(buffer, n) != n)
            throw EFatalUnzipError("Premature end of file reached");
        left -= n;
        if (traditional)
            traditional->Decrypt(buffer, n);
        else if (aes)
            aes->Decrypt(buffer, n);
        return n;
    }

    void Write(const uint8_t* data, size_t n) override {
        if (n == 0)
            return;
        if (written + n > uncompressed)
            throw EBiggerThanUncompressed("File is larger than uncompressed size!");
        if (out->Write(data, n) != n)
            throw ECantWriteUCF("Cant write uncompressed file");
        crc = unzip::Crc32Update(crc, data, n);
        written += n;
        progress(n);
    }

    void copyStored() {
        for (;;) {
            const size_t n = Read(inBuf.data(), kBlock);
            if (n == 0)
                return;
            Write(inBuf.data(), n);
        }
    }

    // Decodes the whole entry in memory. On any doubt (damaged or truncated data, more output than
    // announced) it returns false with the input rewound, and the streaming decoder decides.
    bool inflateWhole(RawBuffer& inAll, RawBuffer& outAll, libdeflate_decompressor* d) {
        const uint64_t startLeft = left, startPos = zip.Position();
        uint8_t* in = inAll.reserve(static_cast<size_t>(left));
        size_t got = 0;
        while (left > 0)
            got += Read(in + got, kBlock);
        uint8_t* out = outAll.reserve(static_cast<size_t>(uncompressed));
        size_t used = 0, produced = 0;
        if (!d || libdeflate_deflate_decompress_ex(d, in, got, out, static_cast<size_t>(uncompressed), &used,
                                                   &produced) != LIBDEFLATE_SUCCESS) {
            zip.SetPosition(startPos);
            left = startLeft;
            return false;
        }
        // The input was read (and messages pumped) before any output; pump again between the output
        // blocks so a cancel requested from a progress handler still stops this entry.
        for (size_t p = 0; p < produced; p += kBlock) {
            if (p > 0 && pump)
                pump();
            Write(out + p, std::min(kBlock, produced - p));
        }
        return true;
    }

    void inflateRaw(std::vector<uint8_t>& outBuf) {
        z_stream zs{};
        if (inflateInit2(&zs, -15) != Z_OK)
            throw EZCompressionError("error");
        struct End {
            z_stream* zs;
            ~End() { inflateEnd(zs); }
        } end{&zs};
        size_t fill = 0;
        for (;;) {
            if (zs.avail_in == 0 && left > 0) {
                zs.avail_in = static_cast<uInt>(Read(inBuf.data(), kBlock));
                zs.next_in = inBuf.data();
            }
            zs.next_out = outBuf.data() + fill;
            zs.avail_out = static_cast<uInt>(kBlock - fill);
            const int ret = inflate(&zs, Z_NO_FLUSH);
            fill = kBlock - zs.avail_out;
            if (fill == kBlock || ret == Z_STREAM_END) {
                Write(outBuf.data(), fill);
                fill = 0;
            }
            if (ret == Z_STREAM_END)
                return;
            if (ret == Z_BUF_ERROR && zs.avail_in == 0 && left == 0) {
                // The compressed data ended inside the stream: keep what was decoded and let the
                // CRC check judge the entry.
                Write(outBuf.data(), fill);
                return;
            }
            if (ret < 0)
                throw EZCompressionError("error");
        }
    }
};

void TUnZip::skipEntry(TZipEntryInfo& entry, TSkipReason reason, const std::string& fname, int index,
                       const std::string& why) {
    if (OnSkipReason)
        OnSkipReason(this, fname, why);
    if (OnSkippingFile) {
        bool retry = false;
        OnSkippingFile(this, reason, fname, index, retry);
    }
    run_->byteTotal -= static_cast<int64_t>(entry.UncompressedSize());
    --run_->filesToDo;
}

int32_t TUnZip::ExtractFiles() {
    const bool savedBusy = busy_;
    busy_ = true;
    Cancel = false;
    struct Restore {
        TUnZip* self;
        bool busy;
        ~Restore() {
            self->busy_ = busy;
            self->Cancel = false;
        }
    } restore{this, savedBusy};

    if (DestDir.get() == "?")
        return 0;

    // Directory step: an archive without an end record may be mended by the OnInCompleteZip handler
    // (bounded, so a handler that changes nothing cannot keep the run here forever).
    Cancel = false;
    for (int attempt = 0;; ++attempt) {
        try {
            openZip();
            readDirectoryIfNeeded();
            break;
        } catch (const EIncompleteZip&) {
            zip_.reset();
            if (!OnInCompleteZip || attempt >= 9)
                break;
        } catch (...) {
            clearArchiveState();
            throw;
        }
    }
    CloseZip();

    openZip();
    readDirectoryIfNeeded();
    const int32_t count = runExtraction();
    CloseZip();
    return count;
}

int32_t TUnZip::runExtraction() {
    Cancel = false;
    const bool savedKeep = KeepZipOpen;
    KeepZipOpen = true;
    Run run;
    run_ = &run;
    struct End {
        TUnZip* self;
        bool keep;
        ~End() {
            self->FilesList.clear();
            self->KeepZipOpen = keep;
            self->run_ = nullptr;
        }
    } end{this, savedKeep};
    try {
        if (!DestDir.get().empty()) {
            std::error_code ec;
            std::filesystem::create_directories(DestDir.get(), ec);
        }
        const int n = Count();
        run.filesToDo = n;
        std::vector<std::u32string> patterns;
        for (const auto& p : FilesList)
            patterns.push_back(lowerCodePoints(withSlashes(p)));
        for (int i = 0; i < n; ++i) {
            if (DoProcessMessages)
                pumpMessages();
            auto& e = const_cast<TZipEntryInfo&>(Entry(i));
            e.MatchFlag = DoAll;
            if (e.IsDirectory() && !RecreateDirs) {
                e.MatchFlag = false;
            } else if (!DoAll) {
                const auto name = lowerCodePoints(e.Folder + e.FileName);
                for (const auto& p : patterns)
                    if (wildcardMatch(name, p)) {
                        e.MatchFlag = true;
                        break;
                    }
            }
            if (e.MatchFlag)
                run.byteTotal += static_cast<int64_t>(e.UncompressedSize());
            else
                --run.filesToDo;
        }
        bool stopNow = false;
        if (OnStartUnZipInfo)
            OnStartUnZipInfo(this, run.filesToDo, run.byteTotal, stopNow);
        run.extracted = 0;
        if (run.filesToDo > 0 && !stopNow) {
            for (int i = 0; i < n; ++i) {
                if (!Entry(i).MatchFlag)
                    continue;
                do {
                    run.retry = false;
                    extractEntry(i);
                } while (run.retry);
            }
        }
    } catch (...) {
        if (OnUnZipComplete)
            OnUnZipComplete(this, run.extracted);
        throw;
    }
    if (OnUnZipComplete)
        OnUnZipComplete(this, run.extracted);
    return run.extracted;
}

// The target folder of an entry, and whether the path stays inside the destination.
namespace {

struct Target {
    std::string path;
    std::string unsafe; // why the path may not be written, or empty
};

std::string checkInside(const std::string& dest, const std::string& path, bool isDirectory) {
    if (path.find('\0') != std::string::npos)
        return "name holds a NUL character";
    const std::string root = dest + "/";
    if (path.compare(0, root.size(), root) != 0)
        return "path lies outside the destination folder";
    std::vector<std::string> parts;
    size_t start = root.size();
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    for (const auto& part : parts)
        if (part == "..")
            return "path lies outside the destination folder";
    if (!isDirectory && (parts.back().empty() || parts.back() == "."))
        return "entry has no usable file name";
    // An existing symbolic link between the destination and the target could lead anywhere.
    std::string cur = dest;
    for (size_t k = 0; k + (isDirectory ? 0 : 1) < parts.size(); ++k) {
        if (parts[k].empty() || parts[k] == ".")
            continue;
        cur += "/" + parts[k];
        struct stat st {};
        if (::lstat(cur.c_str(), &st) != 0)
            break;
        if (S_ISLNK(st.st_mode))
            return "a symbolic link lies in the path";
    }
    return {};
}

} // namespace

void TUnZip::extractEntry(int index) {
    Run& run = *run_;
    TZipEntryInfo e = Entry(index);
    const std::string dest = DestDir.get().empty() ? "." : DestDir.get();

    std::string folder;
    if (!RecreateDirs || e.Folder.empty()) {
        folder = dest + "/";
    } else {
        std::string f = e.Folder;
        for (const auto& line : RelativePathList) {
            const std::string prefix = withSlashes(line);
            if (!prefix.empty() && startsWithNoCase(f, prefix)) {
                f = f.substr(prefix.size());
                break;
            }
        }
        const bool drive = f.size() >= 2 && f[1] == ':';
        if (f.empty() || (f[0] != '/' && !drive))
            folder = dest + "/" + f;
        else if (DestDir.get().empty())
            folder = f;
        else if (f[0] == '/')
            folder = DestDir.get() + f;
        else
            folder = DestDir.get() + (f.size() > 2 && f[2] == '/' ? "" : "/") + f.substr(2);
    }

    if (e.IsDirectory()) {
        std::string dir = folder;
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        if (std::string why = dir == dest ? std::string() : checkInside(dest, dir, true); !why.empty()) {
            skipEntry(e, srCreateError, dir, index, why);
            return;
        }
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (RetainAttributes && (e.HostSystem() == 3 || e.HostSystem() == 19) &&
            (e.ExternalAttributes >> 16)) {
            // The owner keeps access so the folder's files can still be written.
            ::chmod(dir.c_str(), ((e.ExternalAttributes >> 16) & 0777) | 0700);
        }
        ++run.extracted;
        return;
    }

    // Local header: only its name and extra lengths matter, they place the data.
    TBufferedFileStream& zip = *zip_;
    uint8_t local[30];
    zip.SetPosition(e.LocalHeaderOffset());
    if (zip.Read(local, 30) != 30)
        throw EFatalUnzipError("Premature end of file reached");
    const uint64_t dataStart = e.LocalHeaderOffset() + 30 + get16(local + 26) + get16(local + 28);

    std::string fname = folder + e.FileName;
    const std::string computed = fname;
    bool skip = false;
    if (OnStartUnZip)
        OnStartUnZip(this, index, fname, skip);
    if (skip)
        return;
    if (fname == computed) {
        if (std::string why = checkInside(dest, fname, false); !why.empty()) {
            skipEntry(e, srCreateError, fname, index, why);
            return;
        }
    }
    std::string parent = std::filesystem::path(fname).parent_path().string();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
    }

    // An entry rebuilt from its local header alone whose sizes and CRC follow its data (in a data
    // descriptor) has neither: its zeros would pass for an empty file.
    if ((e.Flags & 8) && e.CentralRecordOffset == 0 && e.CompressedSize() == 0 && e.Crc32 == 0) {
        skipEntry(e, srCreateError, fname, index, "sizes unknown: the archive directory is damaged");
        return;
    }

    // Password check.
    const bool encrypted = e.IsEncrypted() || e.Aes;
    const bool isAes = encrypted && e.EncryptionStrength >= 1 && e.EncryptionStrength <= 3;
    std::optional<unzip::TraditionalDecryptor> traditional;
    unzip::AesDecryptor aes;
    uint64_t headerLength = 0, trailerLength = 0;
    if (encrypted) {
        const size_t saltLength = isAes ? unzip::AesDecryptor::SaltLength(e.EncryptionStrength) : 0;
        headerLength = isAes ? saltLength + unzip::AesDecryptor::kVerifierLength : 12;
        trailerLength = isAes ? unzip::AesDecryptor::kAuthCodeLength : 0;
        uint8_t header[18];
        zip.SetPosition(dataStart);
        if (zip.Read(header, headerLength) != headerLength)
            throw EFatalUnzipError("Premature end of file reached");
        auto check = [&](const std::string& pw) {
            if (isAes)
                return aes.Init(pw, e.EncryptionStrength, header, header + saltLength);
            if (e.Aes)
                return false; // an AES entry of an unknown strength
            traditional.emplace(pw);
            uint8_t copy[12];
            std::memcpy(copy, header, 12);
            const uint8_t checkByte = traditional->DecryptHeader(copy);
            const uint8_t expected = (e.Flags & 8) ? static_cast<uint8_t>((e.LastModified & 0xFFFF) >> 8)
                                                   : static_cast<uint8_t>(e.Crc32 >> 24);
            return checkByte == expected;
        };
        std::string pw = Password;
        while (!check(pw)) {
            std::string next = pw;
            if (OnBadPassword)
                OnBadPassword(this, index, next);
            if (!OnBadPassword || next == pw) {
                skipEntry(e, srBadPassword, e.Folder + e.FileName, index, "wrong or missing password");
                return;
            }
            pw = next;
            Password = next;
        }
    }

    // An existing target.
    struct stat existing {};
    bool exists = ::lstat(fname.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        skipEntry(e, srCreateError, fname, index, "a folder of that name is in the way");
        return;
    }
    if (exists) {
        bool replace = false;
        switch (OverwriteMode) {
        case TUZOverwriteMode::Always:
            replace = true;
            break;
        case TUZOverwriteMode::Prompt:
            if (OnPromptForOverwrite) {
                // The handler may also name another target; that one is then checked afresh.
                std::string chosen = fname;
                OnPromptForOverwrite(this, replace, index, chosen);
                if (replace && chosen != fname) {
                    fname = chosen;
                    parent = std::filesystem::path(fname).parent_path().string();
                    std::error_code ec;
                    if (!parent.empty())
                        std::filesystem::create_directories(parent, ec);
                    exists = ::lstat(fname.c_str(), &existing) == 0;
                    if (exists && S_ISDIR(existing.st_mode)) {
                        skipEntry(e, srCreateError, fname, index, "a folder of that name is in the way");
                        return;
                    }
                }
            } else
                replace = messageBox(196, "Replace existing file " + e.FileName + "?", "File Exists Alert",
                                     mb::YesNo | mb::IconQuestion) == mb::IdYes;
            break;
        case TUZOverwriteMode::Never:
            break;
        case TUZOverwriteMode::ifNewer:
        case TUZOverwriteMode::ifOlder: {
            const DosStamp entryStamp = encodeEntryDate(e.LastModified);
            const DosStamp fileStamp = localDosStamp(existing.st_mtim);
            replace = OverwriteMode == TUZOverwriteMode::ifNewer ? entryStamp.tie() > fileStamp.tie()
                                                                 : entryStamp.tie() < fileStamp.tie();
            break;
        }
        }
        if (!replace) {
            skipEntry(e, srNoOverwrite, fname, index, "target exists");
            return;
        }
        if (exists && !S_ISLNK(existing.st_mode) && (existing.st_mode & 0222) == 0) {
            skipEntry(e, srCreateError, fname, index, "target is read-only");
            return;
        }
    }

    // Create the temporary output beside the target.
    const std::string dir = parent.empty() ? "." : parent;
    std::string tmpl = dir + "/.pwunzip-XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        skipEntry(e, srCreateError, fname, index, std::strerror(errno));
        return;
    }
    TempFile temp{tmpl};
    // Reserve the space when the claim is plausible for the compressed size, so a full disk
    // shows here as a creation failure; a header's claim alone never reserves more than that.
    const uint64_t claim = e.UncompressedSize();
    // Only compressed bytes the archive really holds count: a header's sizes alone must not make
    // the disk reserve anything.
    const uint64_t archiveSize = zip.Size();
    const uint64_t present =
        dataStart < archiveSize ? std::min(e.CompressedSize(), archiveSize - dataStart) : 0;
    if (claim > 0 && claim <= present * kDeflateMaxRatio + 65536) {
        const int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(claim));
        if (rc == ENOSPC || rc == EFBIG) {
            ::close(fd);
            skipEntry(e, srCreateError, fname, index, std::strerror(rc));
            return;
        }
    }
    auto out = std::make_unique<TBufferedFileStream>(fd, true, 8192, FlushFilesOnClose);

    EntryDecoder dec(*this, zip, run.in);
    dec.out = out.get();
    dec.uncompressed = claim;
    const uint64_t compressed = e.CompressedSize();
    dec.left = compressed >= headerLength + trailerLength ? compressed - headerLength - trailerLength : 0;
    if (isAes)
        dec.aes = &aes;
    else if (encrypted)
        dec.traditional = &*traditional;
    if (DoProcessMessages)
        dec.pump = [this] { pumpMessages(); };
    dec.progress = [this, &dec, &run](size_t n) {
        if (OnFilePercentDone)
            OnFilePercentDone(
                this, Percent(static_cast<int64_t>(dec.written), static_cast<int64_t>(dec.uncompressed)));
        if (OnTotalPercentDone) {
            run.bytesDone += static_cast<int64_t>(n);
            OnTotalPercentDone(this, Percent(run.bytesDone, run.byteTotal));
        }
    };
    zip.SetPosition(dataStart + headerLength);

    bool decodedNormally = true;
    bool unknownMethod = false;
    bool aesDataError = false;
    try {
        switch (e.CompressionMethod) {
        case 0:
            dec.copyStored();
            break;
        case 1:
            unzip::Unshrink(dec, dec, dec.uncompressed);
            break;
        case 2:
        case 3:
        case 4:
        case 5:
            unzip::Unreduce(dec, dec, dec.uncompressed, e.CompressionMethod - 1);
            break;
        case 6:
            unzip::Explode(dec, dec, dec.uncompressed, e.Flags);
            break;
        case 8:
            if (encrypted || claim == 0 || claim > kWholeOutMax || dec.left > kWholeInMax ||
                dec.left > present || claim > dec.left * kDeflateMaxRatio + 1024 ||
                !dec.inflateWhole(run.wholeIn, run.wholeOut, run.decompressor.get()))
                dec.inflateRaw(run.out);
            break;
        default:
            unknownMethod = true;
            messageBox(197, "Unknown Compression Method", "Zip Error", mb::OK | mb::IconError);
            break;
        }
    } catch (const EBiggerThanUncompressed&) {
        decodedNormally = false;
    } catch (const EZCompressionError&) {
        // Damaged AES data: when authentication fails too, the entry fails rather than the run.
        if (!isAes)
            throw;
        decodedNormally = false;
        aesDataError = true;
    }

    bool authFailed = false;
    if (isAes) {
        // Authenticate every byte of the ciphertext, also what a decoder left unread.
        while (dec.left > 0)
            dec.Read(run.in.data(), kBlock);
        uint8_t stored[10], computedCode[10];
        zip.SetPosition(dataStart + compressed - trailerLength);
        aes.AuthCode(computedCode);
        authFailed = zip.Read(stored, 10) != 10 || std::memcmp(stored, computedCode, 10) != 0;
        if (aesDataError && !authFailed)
            throw EZCompressionError("error");
    }

    if (!out->FlushBuffer())
        throw ECantWriteUCF("Cant write uncompressed file");
    if (::ftruncate(fd, static_cast<off_t>(dec.written)) != 0)
        throw ECantWriteUCF("Cant write uncompressed file");
    if (decodedNormally) {
        const DosStamp s = splitDos(SanitizeDosDateTime(e.LastModified));
        struct tm tm {};
        tm.tm_year = s.year - 1900;
        tm.tm_mon = s.month - 1;
        tm.tm_mday = s.day;
        tm.tm_hour = s.hour;
        tm.tm_min = s.minute;
        tm.tm_sec = s.second;
        tm.tm_isdst = -1;
        const time_t when = std::mktime(&tm);
        if (when != static_cast<time_t>(-1)) {
            struct timespec times[2] = {{0, UTIME_NOW}, {when, 0}};
            ::futimens(fd, times);
        }
    }
    mode_t mode = exists && S_ISREG(existing.st_mode) ? (existing.st_mode & 0777) : (0666 & ~currentUmask());
    if (RetainAttributes && decodedNormally) {
        const uint32_t unixMode = e.ExternalAttributes >> 16;
        const uint32_t type = unixMode & 0170000;
        if ((e.HostSystem() == 3 || e.HostSystem() == 19) && unixMode != 0 && (type == 0 || type == 0100000))
            mode = unixMode & 0777;
        if (e.ExternalAttributes & 1)
            mode &= ~0222;
    }
    ::fchmod(fd, mode);
    out.reset(); // closes the file (and flushes it to disk when asked)

    const uint32_t calc = ~dec.crc;
    // A stored CRC of 0 is taken on trust (AES AE-2 entries carry 0 and rely on authentication),
    // but an entry whose method could not be decoded has produced nothing and must not replace
    // a file with an empty one.
    const bool undecoded = unknownMethod && claim > 0;
    const bool ok = (e.Crc32 == 0 || calc == e.Crc32) && !authFailed && !undecoded;
    if (ok) {
        if (exists && OnBeforeReplace)
            OnBeforeReplace(this, fname);
        if (::rename(temp.path.c_str(), fname.c_str()) != 0) {
            skipEntry(e, srCreateError, fname, index, std::strerror(errno));
            return;
        }
        temp.path.clear();
        if (!exists && OnAfterCreate)
            OnAfterCreate(this, fname);
        if (OnEndUnZip)
            OnEndUnZip(this, index, fname);
        ++run.extracted;
        return;
    }
    if (encrypted) {
        std::string next = Password;
        if (OnBadPassword)
            OnBadPassword(this, index, next);
        if (next != Password) {
            Password = next;
            run.retry = true;
        } else {
            if (OnSkipReason)
                OnSkipReason(this, e.Folder + e.FileName,
                             authFailed ? "authentication failed (wrong password or damaged data)"
                                        : "wrong password or damaged data");
            if (OnSkippingFile) {
                bool retry = false;
                OnSkippingFile(this, srBadPassword, e.Folder + e.FileName, index, retry);
            }
        }
    } else {
        if (OnSkipReason)
            OnSkipReason(this, fname,
                         unknownMethod ? "unknown compression method " + std::to_string(e.CompressionMethod)
                                       : "CRC error");
        if (OnBadCRC)
            OnBadCRC(this, calc, e.Crc32, index);
    }
    if (!run.retry)
        --run.filesToDo;
}
