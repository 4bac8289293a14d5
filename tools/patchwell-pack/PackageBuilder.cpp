/*
 * Packs a release folder into a zip by streaming each regular file through a bounded pipeline.
 * packFile reads a file in pieces, hashes it and submits each piece to a WorkerPool, and Pipeline
 * writes finished pieces to the ZipWriter in the order they were added. BuildPackage drains the
 * pipeline before writing a folder or link itself, so entries keep the listing's order. Pipeline
 * combines the piece CRCs into one running CRC that it resets at each file's first piece, using
 * lengths that packFile pushes into inputSizes_ in step with the queue. The manifest is deflated
 * on the calling thread after the pipeline and its threads are gone.
 */
#include "PackageBuilder.h"

#include "PackageManifest.h"
#include "PosixIo.h"
#include "ReleaseFolder.h"
#include "Sha256.h"
#include "ZipWriter.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <zlib.h>

namespace {

// A 2.5 MiB file becomes pieces of 1 MiB, 1 MiB and 0.5 MiB.
constexpr size_t kPieceSize = 1 << 20;
constexpr size_t kDictionarySize = 32 << 10; // deflate's window
constexpr int kLevel = 6;                    // the common default, as zip -6

// One deflate job: a worker fills output and crc from input and dictionary, and last picks the
// final block instead of a sync flush.
struct Piece {
    std::string input;
    std::string dictionary; // the previous piece's tail; empty for a file's first piece
    bool last = false;
    // Results
    std::string output;
    uint32_t crc = 0;
};

void deflatePiece(Piece& piece) {
    z_stream z{};
    // Negative window bits give raw deflate with no zlib header or trailer, which is the form a
    // zip entry holds; memory level 8 is zlib's default.
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib cannot start deflate");
    // With the previous piece's tail preset as history, matches can reach back across the piece
    // boundary as they would in one continuous stream.
    if (!piece.dictionary.empty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(piece.dictionary.data()),
                             static_cast<uInt>(piece.dictionary.size()));
    // The bound plus room for the sync flush's empty stored block.
    piece.output.resize(deflateBound(&z, static_cast<uLong>(piece.input.size())) + 16);
    z.next_in = reinterpret_cast<Bytef*>(piece.input.data());
    z.avail_in = static_cast<uInt>(piece.input.size());
    z.next_out = reinterpret_cast<Bytef*>(piece.output.data());
    z.avail_out = static_cast<uInt>(piece.output.size());
    // One call must consume the whole piece. Z_FINISH closes the stream with the final block, and
    // Z_SYNC_FLUSH ends on a byte boundary without one, so the next piece's bytes can follow
    // directly.
    const int rc = deflate(&z, piece.last ? Z_FINISH : Z_SYNC_FLUSH);
    // A finished stream reports Z_STREAM_END, and a flushed one reports Z_OK with all input taken;
    // anything else throws below.
    const bool done = piece.last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    // Shrinks the buffer to the bytes deflate actually produced.
    piece.output.resize(piece.output.size() - z.avail_out);
    deflateEnd(&z);
    if (!done)
        throw std::runtime_error("zlib could not deflate a piece");
    // The CRC covers only this piece's uncompressed bytes; Pipeline combines the pieces' CRCs per
    // file.
    piece.crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(piece.input.data()), static_cast<uInt>(piece.input.size())));
    piece.input = std::string(); // the memory goes back while the piece waits to be written
    piece.dictionary = std::string();
}

// Worker threads taking tasks in order of submission.
class WorkerPool {
public:
    // At least one thread is started even when count is 0, which std::thread::hardware_concurrency
    // may return.
    explicit WorkerPool(unsigned count) {
        for (unsigned i = 0; i < std::max(count, 1u); ++i)
            threads_.emplace_back([this] { run(); });
    }
    // run returns only once stopping_ is set and the queue is empty, so every queued task still
    // runs before the joins complete.
    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_)
            t.join();
    }
    // The future carries completion, or the exception thrown by work, to whoever calls get.
    std::future<void> Submit(std::function<void()> work) {
        std::packaged_task<void()> task(std::move(work));
        auto future = task.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
        return future;
    }

private:
    void run() {
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock lock(mutex_);
                // Wakes for a new task or for shutdown.
                wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Runs outside the lock, so the other workers can take tasks meanwhile.
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> tasks_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// A piece on its way, and what the writer must do around it.
struct Pending {
    std::unique_ptr<Piece> piece;
    std::future<void> done;
    size_t file = 0; // index into the result's Files
    bool first = false;
    ZipWriter::Entry entry; // for a file's first piece
};

// Keeps pieces in submission order and writes them one at a time; because at most window_ pieces
// wait, memory stays bounded while the workers run ahead.
class Pipeline {
public:
    // The window is three pieces per thread, so 8 threads allow 24 pieces queued; a thread count
    // of 0 counts as 1.
    Pipeline(ZipWriter& zip, PackageBuildResult& result, unsigned threads)
        : zip_(zip), result_(result), pool_(threads), window_(std::max(threads, 1u) * 3) {}

    // Once more than window_ pieces wait, the oldest is written, which blocks until its deflate
    // has ended.
    void Add(Pending pending) {
        queue_.push_back(std::move(pending));
        while (queue_.size() > window_)
            writeFront();
    }
    // Writes everything queued, so an entry that BuildPackage writes itself cannot land among a
    // file's pieces.
    void Drain() {
        while (!queue_.empty())
            writeFront();
    }
    // The piece goes to the worker as a raw pointer; the Pending that owns it stays in queue_
    // until writeFront has waited on its future.
    std::future<void> Submit(Piece* piece) {
        return pool_.Submit([piece] { deflatePiece(*piece); });
    }

private:
    void writeFront() {
        Pending p = std::move(queue_.front());
        queue_.pop_front();
        p.done.get(); // rethrows a worker's failure
        // Looked up by index because BuildPackage keeps appending to Files while earlier files'
        // pieces are still queued, which can move the elements.
        TReleaseFile& file = result_.Files[p.file];
        if (p.first) {
            const ZipWriter::Placed placed = zip_.Begin(p.entry);
            file.EntryOffset = placed.Offset;
            file.HeaderSize = placed.HeaderSize;
            // A single running CRC works because pieces leave the queue in file order, and each
            // file starts from 0.
            crc_ = 0;
        }
        zip_.Write(p.piece->output.data(), p.piece->output.size());
        file.CompressedSize += p.piece->output.size();
        // Extends the file's CRC by this piece, given its uncompressed length; for a file of 1 MiB
        // plus 0.5 MiB, the second call passes 524288.
        crc_ = static_cast<uint32_t>(
            crc32_combine(crc_, p.piece->crc, static_cast<z_off_t>(inputSizes_.front())));
        inputSizes_.pop_front();
        // file.Size is final here, because packFile adds every piece's length before queuing the
        // piece.
        if (p.piece->last)
            zip_.End(crc_, file.CompressedSize, file.Size);
    }

public:
    // Public so that packFile can push each length just before the piece is queued, which keeps it
    // in step with queue_.
    std::deque<size_t>
        inputSizes_; // the pieces' input sizes, in order (kept here: the piece drops its input)

private:
    ZipWriter& zip_;
    PackageBuildResult& result_;
    WorkerPool pool_;
    size_t window_;
    std::deque<Pending> queue_;
    uint32_t crc_ = 0;
};

// A file's pieces into the pipeline; its size and SHA-256 into the record.
void packFile(Pipeline& pipeline, const ReleaseItem& item, size_t fileIndex, TReleaseFile& record) {
    const posixio::UniqueFd fd = posixio::openFd(item.Full, O_RDONLY);
    if (!fd)
        throw std::runtime_error("cannot read " + item.Full.string() + ": " + std::strerror(errno));
    Sha256 sha;
    std::string previousTail;
    // Method 8 is deflate; the mode, time and size come from the listing's lstat.
    ZipWriter::Entry entry{item.Relative, static_cast<uint32_t>(item.Stat.st_mode), 8, item.Stat.st_mtime,
                           static_cast<uint64_t>(item.Stat.st_size)};
    bool first = true;
    for (;;) {
        auto piece = std::make_unique<Piece>();
        piece->input.resize(kPieceSize);
        const ssize_t got = posixio::readFull(fd.get(), piece->input.data(), kPieceSize);
        if (got < 0)
            throw std::runtime_error("cannot read " + item.Full.string() + ": " + std::strerror(errno));
        // An empty file gives one empty last piece, which still deflates to a valid final block.
        piece->input.resize(static_cast<size_t>(got));
        // A short read is the end (readFull reads until the count or the end of the file).
        piece->last = static_cast<size_t>(got) < kPieceSize;
        if (!piece->last) {
            // Peek whether anything follows, so the last full piece carries the final block.
            char probe;
            const ssize_t more = posixio::readFull(fd.get(), &probe, 1);
            if (more < 0)
                throw std::runtime_error("cannot read " + item.Full.string() + ": " + std::strerror(errno));
            // A 1 MiB file gets last set here and so is one piece. If a byte follows, the probe
            // has consumed it, and the position steps back one for the next piece.
            if (more == 0)
                piece->last = true;
            else if (::lseek(fd.get(), -1, SEEK_CUR) < 0)
                throw std::runtime_error("cannot read " + item.Full.string() + ": " + std::strerror(errno));
        }
        sha.Update(piece->input);
        record.Size += piece->input.size();
        // The first piece gets an empty dictionary, and each later piece gets the last 32 KiB of
        // the piece before it, or all of that piece if it is shorter.
        piece->dictionary = std::move(previousTail);
        previousTail =
            piece->input.substr(piece->input.size() - std::min(piece->input.size(), kDictionarySize));
        pipeline.inputSizes_.push_back(piece->input.size());
        Pending pending;
        pending.file = fileIndex;
        pending.first = first;
        pending.entry = entry;
        // Submitted before the Pending takes ownership; the pointer stays valid because moving the
        // unique_ptr keeps the same Piece.
        pending.done = pipeline.Submit(piece.get());
        pending.piece = std::move(piece);
        // Read before Add, which moves the Pending away and may already write and free the piece.
        const bool last = pending.piece->last;
        pipeline.Add(std::move(pending));
        first = false;
        if (last)
            break;
    }
    record.Sha256 = sha.HexDigest();
}

} // namespace

// Each listed item becomes one entry in listing order, and the .patchwell folder and the manifest
// come after all of them.
PackageBuildResult BuildPackage(const std::filesystem::path& releaseFolder, const std::string& manifestJson,
                                const std::filesystem::path& package, unsigned threads) {
    const std::vector<ReleaseItem> items = ListReleaseFolder(releaseFolder);
    PackageBuildResult result;
    ZipWriter zip(package);
    {
        Pipeline pipeline(zip, result, threads);
        for (const ReleaseItem& item : items) {
            if (S_ISDIR(item.Stat.st_mode)) {
                pipeline.Drain(); // entries are written in order
                // A folder entry is its path with a trailing '/', stored with no data and a zero
                // CRC.
                zip.Begin({item.Relative + "/", static_cast<uint32_t>(item.Stat.st_mode), 0,
                           item.Stat.st_mtime, 0});
                zip.End(0, 0, 0);
                continue;
            }
            TReleaseFile file;
            file.Path = item.Relative;
            // Keeps the low 16 bits, which hold the file type and the permission bits.
            file.Mode = static_cast<uint32_t>(item.Stat.st_mode & 0xFFFF);
            // A link is stored uncompressed with its link text as data, so its size and compressed
            // size are both the text's length and its CRC covers the text.
            if (S_ISLNK(item.Stat.st_mode)) {
                pipeline.Drain();
                file.LinkTarget = item.LinkTarget;
                file.Size = item.LinkTarget.size();
                file.Sha256 = Sha256Hex(item.LinkTarget);
                file.Method = 0;
                const ZipWriter::Placed placed =
                    zip.Begin({item.Relative, static_cast<uint32_t>(item.Stat.st_mode), 0, item.Stat.st_mtime,
                               file.Size});
                zip.Write(item.LinkTarget.data(), item.LinkTarget.size());
                zip.End(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(item.LinkTarget.data()),
                                                    static_cast<uInt>(item.LinkTarget.size()))),
                        file.Size, file.Size);
                file.EntryOffset = placed.Offset;
                file.HeaderSize = placed.HeaderSize;
                file.CompressedSize = file.Size;
                result.Files.push_back(std::move(file));
                continue;
            }
            file.Method = 8;
            // Pushed before packing so the index stays fixed for the pieces that name it.
            result.Files.push_back(file);
            const size_t index = result.Files.size() - 1;
            // The record's size and digest are filled in as the pieces are read; the entry's place as
            // they are written.
            TReleaseFile& record = result.Files[index];
            // Starts at zero because packFile adds each piece's length to it.
            record.Size = 0;
            packFile(pipeline, item, index, record);
        }
        // Writes the last file's remaining pieces before the pipeline and its workers are
        // destroyed at the end of this scope.
        pipeline.Drain();
    }
    // The updater's folder and the manifest, last.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // This folder entry and the manifest both take the current time as their modification time.
    zip.Begin({std::string(kManifestFolder) + "/", S_IFDIR | 0755, 0, now, 0});
    zip.End(0, 0, 0);
    TReleaseFile manifest;
    manifest.Path = kManifestName;
    manifest.Mode = S_IFREG | 0644;
    manifest.Size = manifestJson.size();
    manifest.Sha256 = Sha256Hex(manifestJson);
    manifest.Method = 8;
    {
        // The manifest is a single last piece with no dictionary, so its own CRC is the entry's
        // CRC.
        Piece piece;
        piece.input = manifestJson;
        piece.last = true;
        deflatePiece(piece);
        const ZipWriter::Placed placed = zip.Begin({kManifestName, S_IFREG | 0644, 8, now, manifest.Size});
        zip.Write(piece.output.data(), piece.output.size());
        zip.End(piece.crc, piece.output.size(), manifest.Size);
        manifest.EntryOffset = placed.Offset;
        manifest.HeaderSize = placed.HeaderSize;
        manifest.CompressedSize = piece.output.size();
    }
    result.Files.push_back(std::move(manifest));
    // Called once, after every entry has been ended.
    zip.Finish();
    return result;
}
