/*
 * Decodes one entry's data by its compression method, between an EntryInput and an EntryOutput.
 * Stored data is copied directly, and deflated data is first tried in one piece before the
 * streaming decoder. The only failure turned into a result is EBiggerThanUncompressed from the
 * output.
 */
#include "EntryDecoder.h"

#include "Exceptions.h"
#include "LegacyDecoders.h"
#include "ZipFormat.h"

#include <algorithm>

namespace unzip {

using namespace format;

namespace {

// Block by block as Read and Write go, but a span of blocks per system call each way when the data
// needs no decryption.
void copyStored(EntryInput& in, EntryOutput& out, DecodeBuffers& buffers) {
    if (in.Decrypting()) {
        while (const size_t n = in.Read(buffers.in.data(), kDataBlock))
            out.Write(buffers.in.data(), n);
        return;
    }
    if (in.Left() > 0 && buffers.span.size() < kIoSpan)
        buffers.span.resize(kIoSpan);
    uint8_t* const span = buffers.span.data();
    while (in.Left() > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(in.Left(), kIoSpan));
        const size_t got = in.ReadSpan(span, want);
        // A full read goes ahead whole. A short read goes ahead only as its whole blocks: for
        // example, want 1048576 and got 100000 sends 98304 bytes (3 blocks). Later blocks are left
        // for the loop below.
        out.WriteAhead(span, got == want ? got : got / kDataBlock * kDataBlock, kDataBlock);
        for (size_t p = 0; p < want; p += kDataBlock) {
            const size_t n = std::min(kDataBlock, want - p);
            in.RunBeforeReadHook();
            // The hook runs and every block before the short point is written and reported before
            // this throws. With got 100000, the fourth block (98304 to 131071) raises the error.
            if (p + n > got)
                throw EFatalUnzipError("Premature end of file reached");
            out.Write(span + p, n);
        }
    }
}

} // namespace

DecodeEnd DecodeEntryData(uint16_t method, uint16_t flags, EntryInput& in, EntryOutput& out,
                          DecodeBuffers& buffers, uint64_t presentInArchive) {
    const uint64_t size = out.AnnouncedSize();
    try {
        switch (method) {
        case kMethodStored:
            copyStored(in, out, buffers);
            break;
        case kMethodShrunk:
            Unshrink(in, out, size);
            break;
        case kMethodReducedFirst:
        case kMethodReducedFirst + 1:
        case kMethodReducedFirst + 2:
        case kMethodReducedLast:
            // The first Reduce method gives factor 1, and each later method adds one.
            Unreduce(in, out, size, method - kMethodReducedFirst + 1);
            break;
        case kMethodImploded:
            Explode(in, out, size, flags);
            break;
        case kMethodDeflated:
            // Decrypted input cannot be read as a span or rewound, so it always streams. When
            // Inflate returns false it has rewound the input, so InflateStream starts again at the
            // data's first byte.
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
