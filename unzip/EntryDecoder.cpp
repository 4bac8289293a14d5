#include "EntryDecoder.h"

#include "Exceptions.h"
#include "LegacyDecoders.h"

namespace unzip {

namespace {

void copyStored(EntryInput& in, EntryOutput& out, uint8_t* block) {
    while (const size_t n = in.Read(block, kDataBlock))
        out.Write(block, n);
}

} // namespace

DecodeEnd DecodeEntryData(uint16_t method, uint16_t flags, EntryInput& in, EntryOutput& out,
                          DecodeBuffers& buffers, uint64_t presentInArchive) {
    const uint64_t size = out.AnnouncedSize();
    try {
        switch (method) {
        case 0:
            copyStored(in, out, buffers.in.data());
            break;
        case 1:
            Unshrink(in, out, size);
            break;
        case 2:
        case 3:
        case 4:
        case 5:
            Unreduce(in, out, size, method - 1);
            break;
        case 6:
            Explode(in, out, size, flags);
            break;
        case 8:
            if (in.Decrypting() || !WholeInflater::Suits(in.Left(), size, presentInArchive) ||
                !buffers.whole.Inflate(in, out))
                InflateStream(in, out, buffers.in.data(), buffers.out.data());
            break;
        default:
            return DecodeEnd::UnknownMethod;
        }
    } catch (const EBiggerThanUncompressed&) {
        return DecodeEnd::TooLong;
    }
    return DecodeEnd::Normal;
}

} // namespace unzip
