// TUnZip: the extraction of one entry, as a sequence of steps.
//
// Each entry is decoded into a temporary file beside its target; only when the data checked out
// (CRC-32, AES authentication) is that file renamed over the target. A failed, cancelled or
// interrupted entry therefore never destroys the file it would have replaced.
#include "AesDecryptor.h"
#include "BufferedFileStream.h"
#include "DosDateTime.h"
#include "Exceptions.h"
#include "ExtractionRun.h"
#include "LittleEndian.h"
#include "PosixIo.h"
#include "SymbolicLink.h"
#include "TargetPath.h"
#include "TraditionalCrypto.h"
#include "ZipFormat.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using unzip::detail::get16;
using namespace unzip::format;

namespace {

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

std::string parentOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

// Creates the folder and those above it; true when it exists as a folder afterwards. Nearly every
// entry's folder exists already, and one stat says so.
bool makeFolders(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

} // namespace

// One entry on its way from the archive to its target. Each step returns false when the entry ends
// there (skipped or failed, with its counters and events already handled).
struct TUnZip::EntryJob {
    TUnZip& owner;
    Run& run;
    const std::shared_ptr<TBufferedFileStream> archive;
    const int index;
    TZipEntryInfo e;
    const std::string dest;   // DestDir, or "." when empty
    std::string folder;       // the target folder, ending with '/'
    std::string fname;        // the target path
    std::string parent;       // the target path's folder
    uint64_t dataStart = 0;   // where the entry's data (or its encryption header) starts
    uint16_t localMethod = 0; // the method the local header names (the directory's is the one used)

    bool encrypted = false, isAes = false;
    std::optional<unzip::TraditionalDecryptor> traditional;
    unzip::AesDecryptor aes;
    uint64_t headerLength = 0, trailerLength = 0; // encryption header and AES code around the data

    bool exists = false; // a target exists (not a folder)
    struct stat existing {};

    int fd = -1;
    TempFile temp;
    std::unique_ptr<TBufferedFileStream> out;
    uint64_t presentInArchive = 0; // compressed bytes the archive really holds
    uint64_t reserved = 0;         // the output's size as reserved before writing

    bool decodedNormally = true, unknownMethod = false, authFailed = false;
    uint32_t calculatedCrc = 0;

    EntryJob(TUnZip& o, int i)
        : owner(o), run(*o.run_), archive(o.zip_), index(i), e(o.Entry(i)),
          dest(o.DestDir.get().empty() ? "." : o.DestDir.get()) {}

    void skip(TSkipReason reason, const std::string& name, const std::string& why) {
        owner.skipEntry(e, reason, name, index, why);
    }

    void extract() {
        folder = unzip::detail::TargetFolder(dest, owner.DestDir.get(), owner.RecreateDirs, e.Folder,
                                             owner.RelativePathList);
        if (e.IsDirectory()) {
            extractFolder();
            return;
        }
        readLocalHeader();
        if (!announce() || !createParentFolder() || !sizesKnown() || !checkPassword() || !decideOverwrite() ||
            !openTemporaryOutput())
            return;
        decode();
        finishFile();
        commitOrReport();
    }

    // A folder entry (only selected when folders are recreated): created, given its mode, counted.
    void extractFolder() {
        std::string dir = folder;
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        if (std::string why = dir == dest ? std::string() : unzip::detail::WhyNotInside(dest, dir, true);
            !why.empty()) {
            skip(srCreateError, dir, why);
            return;
        }
        if (!makeFolders(dir)) {
            skip(srCreateError, dir, "cannot create the folder");
            return;
        }
        if (owner.RetainAttributes && IsUnixHost(e.HostSystem()) && (e.ExternalAttributes >> 16)) {
            // The owner keeps access so the folder's files can still be written.
            ::chmod(dir.c_str(), ((e.ExternalAttributes >> 16) & 0777) | 0700);
        }
        ++run.extracted;
    }

    // Only the local header's name and extra lengths matter: they place the data.
    void readLocalHeader() {
        TBufferedFileStream& zip = *archive;
        uint8_t local[kLocalHeaderSize];
        zip.SetPosition(e.LocalHeaderOffset());
        if (zip.Read(local, kLocalHeaderSize) != kLocalHeaderSize)
            throw EFatalUnzipError("Premature end of file reached");
        localMethod = get16(local + kLocalMethodOffset);
        dataStart = e.LocalHeaderOffset() + kLocalHeaderSize + get16(local + kLocalNameLengthOffset) +
                    get16(local + kLocalExtraLengthOffset);
    }

    // OnStartUnZip may rename the target or skip the entry. A target the component formed itself
    // must stay inside the destination; one the handler chose is the handler's business.
    bool announce() {
        fname = folder + e.FileName;
        const std::string computed = fname;
        bool skipIt = false;
        if (owner.OnStartUnZip)
            owner.OnStartUnZip(&owner, index, fname, skipIt);
        if (skipIt)
            return false;
        if (fname == computed) {
            if (std::string why = unzip::detail::WhyNotInside(dest, fname, false); !why.empty()) {
                skip(srCreateError, fname, why);
                return false;
            }
        }
        return true;
    }

    // A folder that cannot be made shows later, as the failure to create the file.
    bool createParentFolder() {
        parent = parentOf(fname);
        if (!parent.empty())
            makeFolders(parent);
        return true;
    }

    // An entry rebuilt from its local header alone whose sizes and CRC follow its data (in a data
    // descriptor) has neither: its zeros would pass for an empty file.
    bool sizesKnown() {
        if ((e.Flags & kFlagDataDescriptor) && e.CentralRecordOffset == 0 && e.CompressedSize() == 0 &&
            e.Crc32 == 0) {
            skip(srCreateError, fname, "sizes unknown: the archive directory is damaged");
            return false;
        }
        return true;
    }

    bool passwordFits(const std::string& pw, const uint8_t* header, size_t saltLength) {
        if (isAes)
            return aes.Init(pw, e.EncryptionStrength, header, header + saltLength);
        if (e.AesMethod)
            return false; // an AES entry of an unknown strength
        traditional.emplace(pw);
        uint8_t copy[12];
        std::memcpy(copy, header, 12);
        const uint8_t checkByte = traditional->DecryptHeader(copy);
        const uint8_t expected = (e.Flags & kFlagDataDescriptor)
                                     ? static_cast<uint8_t>((e.LastModified & 0xFFFF) >> 8)
                                     : static_cast<uint8_t>(e.Crc32 >> 24);
        return checkByte == expected;
    }

    bool checkPassword() {
        encrypted = e.NeedsDecryption();
        isAes = encrypted && e.EncryptionStrength >= 1 && e.EncryptionStrength <= 3;
        if (!encrypted)
            return true;
        const size_t saltLength = isAes ? unzip::AesDecryptor::SaltLength(e.EncryptionStrength) : 0;
        headerLength = isAes ? saltLength + unzip::AesDecryptor::kVerifierLength : 12;
        trailerLength = isAes ? unzip::AesDecryptor::kAuthCodeLength : 0;
        uint8_t header[18];
        TBufferedFileStream& zip = *archive;
        zip.SetPosition(dataStart);
        if (zip.Read(header, headerLength) != headerLength)
            throw EFatalUnzipError("Premature end of file reached");
        std::string pw = owner.Password;
        while (!passwordFits(pw, header, saltLength)) {
            std::string next = pw;
            if (owner.OnBadPassword)
                owner.OnBadPassword(&owner, index, next);
            if (!owner.OnBadPassword || next == pw) {
                skip(srBadPassword, e.Folder + e.FileName, "wrong or missing password");
                return false;
            }
            pw = next;
            owner.Password = next;
        }
        return true;
    }

    bool folderInTheWay() {
        if (exists && S_ISDIR(existing.st_mode)) {
            skip(srCreateError, fname, "a folder of that name is in the way");
            return true;
        }
        return false;
    }

    // Prompt mode: the handler may also name another target; that one is then checked afresh.
    bool askToReplace() {
        if (!owner.OnPromptForOverwrite)
            return owner.messageBox(196, "Replace existing file " + e.FileName + "?", "File Exists Alert",
                                    mb::YesNo | mb::IconQuestion) == mb::IdYes;
        bool replace = false;
        std::string chosen = fname;
        owner.OnPromptForOverwrite(&owner, replace, index, chosen);
        if (replace && chosen != fname) {
            fname = chosen;
            parent = parentOf(fname);
            if (!parent.empty())
                makeFolders(parent);
            exists = ::lstat(fname.c_str(), &existing) == 0;
        }
        return replace;
    }

    bool decideOverwrite() {
        exists = ::lstat(fname.c_str(), &existing) == 0;
        if (folderInTheWay())
            return false;
        if (!exists)
            return true;
        bool replace = false;
        switch (owner.OverwriteMode) {
        case TUZOverwriteMode::Always:
            replace = true;
            break;
        case TUZOverwriteMode::Prompt:
            replace = askToReplace();
            if (replace && folderInTheWay())
                return false;
            break;
        case TUZOverwriteMode::Never:
            break;
        case TUZOverwriteMode::ifNewer:
        case TUZOverwriteMode::ifOlder: {
            const auto entryStamp = unzip::detail::CheckedEntryStamp(e.LastModified);
            const auto fileStamp = unzip::detail::LocalDosStamp(existing.st_mtim);
            replace = owner.OverwriteMode == TUZOverwriteMode::ifNewer ? entryStamp.tie() > fileStamp.tie()
                                                                       : entryStamp.tie() < fileStamp.tie();
            break;
        }
        }
        if (!replace) {
            skip(srNoOverwrite, fname, "target exists");
            return false;
        }
        if (exists && !S_ISLNK(existing.st_mode) && (existing.st_mode & 0222) == 0) {
            skip(srCreateError, fname, "target is read-only");
            return false;
        }
        return true;
    }

    // The temporary output beside the target. Its space is reserved when the size claim is plausible
    // for the compressed bytes the archive really holds, so a full disk shows here as a creation
    // failure; a header's claim alone never makes the disk reserve anything.
    bool openTemporaryOutput() {
        std::string tmpl = (parent.empty() ? std::string(".") : parent) + "/" + UnZipTempPrefix + "XXXXXX";
        posixio::UniqueFd file(::mkostemp(tmpl.data(), O_CLOEXEC));
        if (!file) {
            skip(srCreateError, fname, std::strerror(errno));
            return false;
        }
        temp.path = tmpl;
        const uint64_t claim = e.UncompressedSize();
        const uint64_t archiveSize = run.ArchiveSize(*archive);
        presentInArchive =
            dataStart < archiveSize ? std::min(e.CompressedSize(), archiveSize - dataStart) : 0;
        if (claim > 0 && claim <= presentInArchive * unzip::kDeflateMaxRatio + 65536) {
            const int rc = ::posix_fallocate(file.get(), 0, static_cast<off_t>(claim));
            if (rc == ENOSPC || rc == EFBIG) {
                skip(srCreateError, fname, std::strerror(rc));
                return false;
            }
            reserved = claim; // also after another failure: a fallback may have grown the file part way
        }
        fd = file.get();
        out = std::make_unique<TBufferedFileStream>(file.release(), true, 8192, owner.FlushFilesOnClose);
        return true;
    }

    void decode() {
        TBufferedFileStream& zip = *archive;
        const uint64_t compressed = e.CompressedSize();
        const uint64_t dataLength =
            compressed >= headerLength + trailerLength ? compressed - headerLength - trailerLength : 0;
        unzip::EntryInput input(zip, dataStart + headerLength, dataLength);
        if (isAes)
            input.DecryptWith(&aes);
        else if (encrypted)
            input.DecryptWith(&*traditional);
        if (owner.DoProcessMessages)
            input.BeforeEachRead([this] { owner.pumpMessages(); });
        unzip::EntryOutput output(*out, e.UncompressedSize());
        output.AfterEachBlock([this, &output](size_t n) {
            if (owner.OnFilePercentDone)
                owner.OnFilePercentDone(&owner, Percent(static_cast<int64_t>(output.Written()),
                                                        static_cast<int64_t>(output.AnnouncedSize())));
            if (owner.OnTotalPercentDone) {
                run.bytesDone += static_cast<int64_t>(n);
                owner.OnTotalPercentDone(&owner, Percent(run.bytesDone, run.byteTotal));
            }
        });

        bool aesDataError = false;
        try {
            switch (unzip::DecodeEntryData(e.CompressionMethod, e.Flags, input, output, run.buffers,
                                           presentInArchive)) {
            case unzip::DecodeEnd::Normal:
                break;
            case unzip::DecodeEnd::TooLong:
                decodedNormally = false;
                break;
            case unzip::DecodeEnd::UnknownMethod:
                unknownMethod = true;
                owner.messageBox(197, "Unknown Compression Method", "Zip Error", mb::OK | mb::IconError);
                break;
            }
        } catch (const EZCompressionError&) {
            // Damaged AES data: when authentication fails too, the entry fails rather than the run.
            if (!isAes)
                throw;
            decodedNormally = false;
            aesDataError = true;
        }
        if (isAes) {
            // Authenticate every byte of the ciphertext, also what a decoder left unread.
            input.Drain(run.buffers.in.data(), unzip::kDataBlock);
            uint8_t stored[10], computedCode[10];
            zip.SetPosition(dataStart + compressed - trailerLength);
            aes.AuthCode(computedCode);
            authFailed = zip.Read(stored, 10) != 10 || std::memcmp(stored, computedCode, 10) != 0;
            if (aesDataError && !authFailed)
                throw EZCompressionError("error");
        }
        // Written sequentially into a new file, the output is as long as its data unless the reserved
        // space reaches further.
        if (!out->FlushBuffer() ||
            (reserved > output.Written() && ::ftruncate(fd, static_cast<off_t>(output.Written())) != 0))
            throw ECantWriteUCF("Cant write uncompressed file");
        calculatedCrc = output.Crc();
    }

    // Time and attributes (only after normal decoding), then the file is closed.
    void finishFile() {
        if (decodedNormally) {
            const time_t when = run.LocalTimeOf(e.LastModified);
            if (when != static_cast<time_t>(-1)) {
                struct timespec times[2] = {{0, UTIME_NOW}, {when, 0}};
                ::futimens(fd, times);
            }
        }
        mode_t mode =
            exists && S_ISREG(existing.st_mode) ? (existing.st_mode & 0777) : (0666 & ~currentUmask());
        if (owner.RetainAttributes && decodedNormally) {
            const uint32_t unixMode = e.ExternalAttributes >> 16;
            const uint32_t type = unixMode & 0170000;
            if (IsUnixHost(e.HostSystem()) && unixMode != 0 && (type == 0 || type == 0100000))
                mode = unixMode & 0777;
            if (e.ExternalAttributes & 1)
                mode &= ~0222;
        }
        ::fchmod(fd, mode);
        out.reset(); // closes the file (and flushes it to disk when asked)
    }

    // A stored CRC of 0 is taken on trust (AES AE-2 entries carry 0 and rely on authentication), but
    // an entry whose method could not be decoded has produced nothing and must not replace a file
    // with an empty one.
    void commitOrReport() {
        const bool undecoded = unknownMethod && e.UncompressedSize() > 0;
        if ((e.Crc32 == 0 || calculatedCrc == e.Crc32) && !authFailed && !undecoded)
            commit();
        else
            reportFailure();
    }

    // A link entry, when links are wanted: the verified link text becomes a link beside the target
    // (renamed over it like a file). False when the entry was skipped.
    bool makeLink(TempFile& link) {
        std::string text(unzip::detail::kMaxLinkText + 1, '\0');
        const posixio::UniqueFd file = posixio::openFd(temp.path, O_RDONLY);
        const ssize_t n = file ? posixio::readFull(file.get(), text.data(), text.size()) : -1;
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (std::string why = unzip::detail::WhyLinkNotInside(dest, fname, text); !why.empty()) {
            skip(srCreateError, fname, why);
            return false;
        }
        link.path = temp.path + "-link";
        if (::symlink(text.c_str(), link.path.c_str()) != 0) {
            skip(srCreateError, fname, std::strerror(errno));
            link.path.clear();
            return false;
        }
        return true;
    }

    void commit() {
        TempFile link;
        const bool asLink = owner.CreateSymbolicLinks && unzip::detail::IsSymbolicLinkEntry(e);
        if (asLink && !makeLink(link))
            return;
        TempFile& placed = asLink ? link : temp;
        if (exists && owner.OnBeforeReplace)
            owner.OnBeforeReplace(&owner, fname);
        if (::rename(placed.path.c_str(), fname.c_str()) != 0) {
            skip(srCreateError, fname, std::strerror(errno));
            return;
        }
        placed.path.clear();
        if (!exists && owner.OnAfterCreate)
            owner.OnAfterCreate(&owner, fname);
        if (owner.OnEndUnZip)
            owner.OnEndUnZip(&owner, index, fname);
        ++run.extracted;
    }

    // Why the data could not be decoded at all, or empty when it was decoded (a mismatch is then a CRC
    // error). A local header naming another method than the directory means the data is not what
    // the directory's method expects.
    std::string decodeFailure() const {
        if (unknownMethod)
            return "unknown compression method " + std::to_string(e.CompressionMethod);
        const uint16_t method = e.AesMethod ? kMethodAes : e.CompressionMethod;
        if (localMethod != method)
            return "cannot decode: the local header names compression method " + std::to_string(localMethod) +
                   ", the directory " + std::to_string(method);
        return {};
    }

    // An encrypted entry may get another password (and another try); any other failure is a CRC error.
    void reportFailure() {
        if (encrypted) {
            std::string next = owner.Password;
            if (owner.OnBadPassword)
                owner.OnBadPassword(&owner, index, next);
            if (next != owner.Password) {
                owner.Password = next;
                run.retry = true;
            } else {
                if (owner.OnSkipReason)
                    owner.OnSkipReason(&owner, e.Folder + e.FileName,
                                       authFailed ? "authentication failed (wrong password or damaged data)"
                                                  : "wrong password or damaged data");
                if (owner.OnSkippingFile) {
                    bool retry = false;
                    owner.OnSkippingFile(&owner, srBadPassword, e.Folder + e.FileName, index, retry);
                }
            }
        } else if (const std::string why = decodeFailure(); !why.empty()) {
            if (owner.OnSkipReason)
                owner.OnSkipReason(&owner, fname, why);
        } else {
            if (owner.OnSkipReason)
                owner.OnSkipReason(&owner, fname, "CRC error");
            if (owner.OnBadCRC)
                owner.OnBadCRC(&owner, calculatedCrc, e.Crc32, index);
        }
        if (!run.retry)
            --run.filesToDo;
    }
};

void TUnZip::extractEntry(int index) {
    EntryJob(*this, index).extract();
}
