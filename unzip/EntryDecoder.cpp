#include "EntryDecoder.h"

#include "Exceptions.h"
#include "LegacyDecoders.h"
#include "ZipFormat.h"

namespace unzip {

using namespace format;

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
        case kMethodStored:
            copyStored(in, out, buffers.in.data());
            break;
        case kMethodShrunk:
            Unshrink(in, out, size);
            break;
        case kMethodReducedFirst:
        case kMethodReducedFirst + 1:
        case kMethodReducedFirst + 2:
        case kMethodReducedLast:
            Unreduce(in, out, size, method - kMethodReducedFirst + 1);
            break;
        case kMethodImploded:
            Explode(in, out, size, flags);
            break;
        case kMethodDeflated:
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
