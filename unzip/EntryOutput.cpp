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
    if (file_.Write(data, n) != n)
        throw ECantWriteUCF("Cant write uncompressed file");
    crcRegister_ = Crc32Update(crcRegister_, data, n);
    written_ += n;
    if (afterBlock_)
        afterBlock_(n);
}

} // namespace unzip
