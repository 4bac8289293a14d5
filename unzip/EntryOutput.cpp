/*
 * Counts, checks, writes and reports each decoded block. WriteAhead can put bytes in the file
 * early, and later Write calls then use up ahead_ instead of writing again.
 */
#include "EntryOutput.h"

#include "BufferedFileStream.h"
#include "Crc32.h"
#include "Exceptions.h"

namespace unzip {

void EntryOutput::Write(const uint8_t* data, size_t n) {
    if (n == 0)
        return;
    if (written_ + n > size_)
        throw EBiggerThanUncompressed("File is larger than uncompressed size!");
    // With 65536 bytes offered ahead and 40000 taken, the first Write of 32768 passes (7232 left).
    // The second throws, as a refused write does.
    if (ahead_ > 0 || aheadShort_) {
        if (n > ahead_)
            throw ECantWriteUCF("Cant write uncompressed file");
        ahead_ -= n;
    } else if (file_.Write(data, n) != n) {
        throw ECantWriteUCF("Cant write uncompressed file");
    }
    crcRegister_ = Crc32Update(crcRegister_, data, n);
    written_ += n;
    if (afterBlock_)
        afterBlock_(n);
}

void EntryOutput::WriteAhead(const uint8_t* data, size_t n, size_t blockSize) {
    const uint64_t room = size_ - written_ - ahead_;
    // Near the end, only whole blocks fit: with room 70000 and blockSize 32768, 65536 bytes go.
    const size_t fits = n <= room ? n : static_cast<size_t>(room / blockSize * blockSize);
    if (fits == 0)
        return;
    const size_t took = file_.WriteThrough(data, fits);
    ahead_ += took;
    aheadShort_ = took < fits;
}

} // namespace unzip
