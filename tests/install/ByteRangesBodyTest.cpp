// The reader of multipart/byteranges answers, fed whole and byte by byte; and the several-ranges
// fetch against the loopback server answering several ranges, one only, or none.
#include "ByteRangesBody.h"

#include "FetchUrlBytes.h"
#include "InstallTestSupport.h"
#include "LoopbackServer.h"
#include "PosixIo.h"
#include "ScratchDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>

using namespace installtest;

namespace {

// The ranges every parser in the first test asks for. Bounds are inclusive, so {0, 3} is four
// bytes and {10, 12} three, matching "abcd" and "xyz".
const std::vector<TByteRange> kAsked = {{0, 3}, {10, 12}};
// Size of the whole resource. Each part's Content-Range must name this total, and a part that says
// /99 makes the body incomplete.
constexpr uint64_t kTotal = 20;

// Builds one part. The line end before the delimiter belongs to the boundary, so a part opens with
// eol, then "--B", its headers and the blank line. The data has no line end after it, and the next
// part's leading eol closes it.
std::string Part(uint64_t first, uint64_t last, const std::string& data, const char* eol = "\r\n") {
    return std::string(eol) + "--B" + eol + "Content-Type: application/octet-stream" + eol +
           "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
           std::to_string(kTotal) + eol + eol + data;
}

} // namespace

// Each body is fed whole and then one byte at a time into a fresh parser, so state carried across
// Feed calls must reach the same verdict as one call. Complete is true only when each asked range
// came once, in asking order, with the right total, followed by the closing boundary.
TEST(ByteRangesBody, TakesExactlyThePartsAskedFor) {
    const std::string closing = "\r\n--B--\r\n";
    struct Case {
        const char* label;
        std::string body;
        bool complete;
        std::string data; // what reached the sink when complete
    };
    // The second case shows that a part's length comes from its Content-Range: "\r\n--" and "B"
    // inside the data do not end it. The last two cases feed 100000 bytes with no line end and
    // expect an incomplete result.
    const Case cases[] = {
        {"two parts as asked", Part(0, 3, "abcd") + Part(10, 12, "xyz") + closing, true, "abcdxyz"},
        {"data holding line breaks and the boundary's text",
         Part(0, 3, "\r\n--") + Part(10, 12, "B\n\n") + closing, true, "\r\n--B\n\n"},
        {"preamble and epilogue",
         "ignored\r\n" + Part(0, 3, "abcd") + Part(10, 12, "xyz") + closing + "after\r\n", true, "abcdxyz"},
        {"bare line feeds", Part(0, 3, "abcd", "\n") + Part(10, 12, "xyz", "\n") + "\n--B--\n", true,
         "abcdxyz"},
        {"parts in another order", Part(10, 12, "xyz") + Part(0, 3, "abcd") + closing, false, ""},
        {"merged into one part", Part(0, 12, "abcd012345xyz") + closing, false, ""},
        {"a part missing", Part(0, 3, "abcd") + closing, false, ""},
        {"a part more", Part(0, 3, "abcd") + Part(10, 12, "xyz") + Part(15, 16, "pq") + closing, false, ""},
        {"another total",
         Part(0, 3, "abcd") + "\r\n--B\r\nContent-Range: bytes 10-12/99\r\n\r\nxyz" + closing, false, ""},
        {"no Content-Range", Part(0, 3, "abcd") + "\r\n--B\r\n\r\nxyz" + closing, false, ""},
        {"data longer than its range", Part(0, 3, "abcde") + Part(10, 12, "xyz") + closing, false, ""},
        {"cut before the closing boundary", Part(0, 3, "abcd") + Part(10, 12, "xyz"), false, ""},
        {"another boundary", Part(0, 3, "abcd") + "\r\n--C\r\n" + closing, false, ""},
        {"endless preamble", std::string(100000, 'x'), false, ""},
        {"endless header lines", "\r\n--B\r\n" + std::string(100000, 'h'), false, ""},
    };
    for (const Case& c : cases) {
        for (size_t step : {c.body.size(), size_t{1}}) {
            SCOPED_TRACE(std::string(c.label) + (step == 1 ? ", byte by byte" : ", whole"));
            std::string sunk;
            // The sink appends what it gets and returns true to keep going. sunk is compared only
            // for complete cases, because parts that came before a later error may already have
            // reached it.
            TByteRangesBody body("B", kAsked, kTotal, [&](const char* d, size_t n) {
                sunk.append(d, n);
                return true;
            });
            bool fed = true;
            // Feeding stops at the first false from Feed, and std::min shortens the last chunk so
            // no chunk runs past the body.
            for (size_t at = 0; at < c.body.size() && fed; at += step)
                fed = body.Feed(c.body.data() + at, std::min(step, c.body.size() - at));
            EXPECT_EQ(body.Complete(), c.complete);
            if (c.complete) {
                EXPECT_EQ(sunk, c.data);
            }
        }
    }
}

// The boundary is taken only from a multipart/byteranges type, matched regardless of case and
// leading blanks. Earlier parameters are skipped, a quoted value is unquoted, and a 71-character
// value is refused.
TEST(ByteRangesBody, BoundaryComesFromTheContentType) {
    EXPECT_EQ(ByteRangesBoundary("multipart/byteranges; boundary=abc"), "abc");
    EXPECT_EQ(ByteRangesBoundary(" Multipart/ByteRanges;charset=x; boundary=\"a b\"\r\n"), "a b");
    EXPECT_EQ(ByteRangesBoundary("multipart/byteranges"), std::nullopt);
    EXPECT_EQ(ByteRangesBoundary("application/octet-stream; boundary=abc"), std::nullopt);
    EXPECT_EQ(ByteRangesBoundary("multipart/byteranges; boundary=" + std::string(71, 'b')), std::nullopt);
}

TEST(FetchUrlRanges, SeveralRangesInOneAnswerOrNothingWritten) {
    ScratchDir root("fetch-ranges");
    std::string file;
    // The bytes vary along all 300000 positions, so a range copied from the wrong offset shows up
    // when compared.
    for (uint32_t i = 0; i < 300000; ++i)
        file += static_cast<char>((i * 7919u) >> 3);
    writeFile(root.path() / "package.zip", file);
    LoopbackServer server(root.path());
    // Inclusive ranges of 100 bytes, 1 byte and 100000 bytes. The expected file is their
    // concatenation in asking order, 100101 bytes.
    const std::vector<TByteRange> ranges = {{0, 99}, {70000, 70000}, {200000, 299999}};
    const std::string expected = file.substr(0, 100) + file.substr(70000, 1) + file.substr(200000, 100000);
    struct Case {
        const char* label;
        const char* query;
        TRangeAnswer answer;
    };
    // The query makes the loopback server answer only the first range, send the whole file, or
    // ignore ranges. A leading slash asks for a path that does not exist.
    const Case cases[] = {
        {"several ranges at once", "", TRangeAnswer::Partial},
        {"one range only", "?multirange=first", TRangeAnswer::OneRangeOnly},
        {"the whole file for several ranges", "?multirange=whole", TRangeAnswer::Whole},
        {"ranges ignored", "?range=ignore", TRangeAnswer::Whole},
        {"not found", "/missing", TRangeAnswer::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // openFd uses O_EXCL, so the previous case's output is removed first and each case creates
        // the file afresh.
        const std::string out = (root.path() / "out").string();
        ::unlink(out.c_str());
        const posixio::UniqueFd fd = posixio::openFd(out, O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_TRUE(fd);
        uint64_t heard = 0;
        // A query that starts with '/' is a whole path on the server; anything else is appended to
        // the package URL.
        const std::string url =
            c.query[0] == '/' ? server.Url(c.query) : server.Url("/package.zip") + c.query;
        EXPECT_EQ(FetchUrlRanges(url, ranges, file.size(), fd.get(),
                                 [&](uint64_t written) {
                                     heard = written;
                                     return true;
                                 }),
                  c.answer);
        const std::string written = readFile(out);
        // Only Partial writes the ranges. OneRangeOnly and Whole must leave the file empty, and
        // what a Failed fetch leaves is not checked.
        if (c.answer == TRangeAnswer::Partial) {
            EXPECT_EQ(written, expected);
            EXPECT_EQ(heard, expected.size());
        } else if (c.answer != TRangeAnswer::Failed) {
            EXPECT_EQ(written, "");
        }
    }
}
