/*
 * Reads an entry's compressed bytes from the archive, decrypting each block after it is read. Each
 * read first moves the shared stream to the input's own position, which is why other users of the
 * stream between reads do no harm.
 */
#include "EntryInput.h"

#include "AesDecryptor.h"
#include "BufferedFileStream.h"
#include "Exceptions.h"
#include "TraditionalCrypto.h"

#include <algorithm>

namespace unzip {

size_t EntryInput::Read(uint8_t* buffer, size_t max) {
    if (left_ == 0 || max == 0)
        return 0;
    RunBeforeReadHook();
    const size_t n = static_cast<size_t>(std::min<uint64_t>({left_, max, kDataBlock}));
    // Another reader may have moved the stream since the last call.
    archive_.SetPosition(position_);
    if (archive_.Read(buffer, n) != n)
        throw EFatalUnzipError("Premature end of file reached");
    position_ += n;
    left_ -= n;
    // Decryption works in place on the bytes just read. A traditional decryptor, when set, is used
    // in preference to AES.
    if (traditional_)
        traditional_->Decrypt(buffer, n);
    else if (aes_)
        aes_->Decrypt(buffer, n);
    return n;
}

size_t EntryInput::ReadSpan(uint8_t* buffer, uint64_t max) {
    const size_t n = static_cast<size_t>(std::min(left_, max));
    if (n == 0)
        return 0;
    archive_.SetPosition(position_);
    // Only the bytes actually got are counted, so after a short read Left() stays above zero.
    const size_t got = archive_.ReadThrough(buffer, n);
    position_ += got;
    left_ -= got;
    return got;
}

void EntryInput::Drain(uint8_t* scratch, size_t scratchSize) {
    while (left_ > 0)
        Read(scratch, scratchSize);
}

EntryInput::Mark EntryInput::Here() const {
    return {position_, left_};
}

void EntryInput::Rewind(const Mark& mark) {
    // Restores both fields, so the next read starts again at the mark.
    position_ = mark.position;
    left_ = mark.left;
}

} // namespace unzip
