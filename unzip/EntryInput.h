// The first stage of decoding an entry: its compressed bytes from the archive, block by block, each
// decrypted when the entry is encrypted. The archive ending inside the data raises EFatalUnzipError
// "Premature end of file reached".
#pragma once

#include "LegacyDecoders.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class TBufferedFileStream;

namespace unzip {

class AesDecryptor;
class TraditionalDecryptor;

// Data moves in and out in blocks of this size: each block has its events (the input hook, the
// output's progress).
inline constexpr size_t kDataBlock = 32768;
// Where the data lies in one piece (stored entries, whole-entry decoding), it moves to and from the
// files in spans of this many blocks per system call, its blocks' events following in their order.
inline constexpr size_t kIoSpan = 32 * kDataBlock;

class EntryInput final : public CompressedInput {
public:
    // Reads compressedBytes from position start of the archive. The input keeps its own place: an
    // event handler called between two reads may use the same archive stream.
    EntryInput(TBufferedFileStream& archive, uint64_t start, uint64_t compressedBytes)
        : archive_(archive), position_(start), left_(compressedBytes) {}

    void DecryptWith(TraditionalDecryptor* decryptor) { traditional_ = decryptor; }
    void DecryptWith(AesDecryptor* decryptor) { aes_ = decryptor; }
    bool Decrypting() const { return traditional_ || aes_; }
    // Called before every read of a block (the run pumps the application's events there).
    void BeforeEachRead(std::function<void()> hook) { beforeRead_ = std::move(hook); }
    void RunBeforeReadHook() const {
        if (beforeRead_)
            beforeRead_();
    }

    // At most min(max, kDataBlock) bytes; 0 once the entry's data is used up.
    size_t Read(uint8_t* buffer, size_t max) override;
    uint64_t Left() const { return left_; }
    // Up to max bytes in one go (any amount), for input that is not decrypted: no hook runs, the
    // caller runs it for each block as Read would have. Fewer bytes than asked (and than left) means
    // the archive ended or failed there.
    size_t ReadSpan(uint8_t* buffer, uint64_t max);
    // Reads (and so decrypts and authenticates) whatever is left, into scratch of scratchSize bytes.
    void Drain(uint8_t* scratch, size_t scratchSize);

    // A place in the data to come back to (only for input that is not decrypted).
    struct Mark {
        uint64_t position, left;
    };
    Mark Here() const;
    void Rewind(const Mark& mark);

private:
    TBufferedFileStream& archive_;
    uint64_t position_;
    uint64_t left_;
    TraditionalDecryptor* traditional_ = nullptr;
    AesDecryptor* aes_ = nullptr;
    std::function<void()> beforeRead_;
};

} // namespace unzip
