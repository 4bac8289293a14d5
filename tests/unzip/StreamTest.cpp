// The buffered file stream: mixed reads, writes and seeks through its 8192-byte buffer, and errors.
#include "BufferedFileStream.h"
#include "ZipTestSupport.h"

namespace {

class Stream : public ZipTest {};

TEST_F(Stream, ReadsWritesAndSeeksAcrossBufferBoundaries) {
    std::string data;
    for (int i = 0; i < 30000; ++i)
        data += static_cast<char>(i * 131 % 251);
    {
        TBufferedFileStream out(path("f.bin"), TBufferedFileStream::fmCreate, 8192, true);
        // Odd chunk sizes: some fill the buffer, one bypasses it.
        size_t pos = 0;
        for (size_t chunk : {1u, 8191u, 3000u, 9000u, 9808u}) {
            ASSERT_EQ(out.Write(data.data() + pos, chunk), chunk);
            pos += chunk;
        }
        EXPECT_EQ(out.Position(), 30000u);
        EXPECT_EQ(out.Size(), 30000u);
        // Rewrite a span in the middle, then read on after it.
        out.SetPosition(100);
        ASSERT_EQ(out.Write("XYZ", 3), 3u);
        char after[5];
        ASSERT_EQ(out.Read(after, 5), 5u);
        EXPECT_EQ(std::string(after, 5), data.substr(103, 5));
    }
    data.replace(100, 3, "XYZ");
    EXPECT_EQ(read("f.bin"), data);

    TBufferedFileStream in(path("f.bin"),
                           TBufferedFileStream::fmOpenRead | TBufferedFileStream::fmShareDenyWrite);
    std::string got(10, '\0');
    in.SetPosition(8190); // a read that straddles two buffer fills
    ASSERT_EQ(in.Read(got.data(), 10), 10u);
    EXPECT_EQ(got, data.substr(8190, 10));
    in.SetPosition(8195); // inside the current buffer
    ASSERT_EQ(in.Read(got.data(), 10), 10u);
    EXPECT_EQ(got, data.substr(8195, 10));
    in.SetPosition(29995);
    EXPECT_EQ(in.Read(got.data(), 10), 5u); // short at the end of the file
    EXPECT_EQ(in.Position(), 30000u);
}

TEST_F(Stream, OpenFailuresCarryTheSystemMessage) {
    write("f.bin", "x");
    EXPECT_RAISES(TBufferedFileStream(path("missing"), TBufferedFileStream::fmOpenRead), Exception,
                  "No such file or directory");
    EXPECT_RAISES(TBufferedFileStream(path("f.bin"), 0x0003), Exception, "Invalid argument");
    EXPECT_RAISES(TBufferedFileStream(path("f.bin"), 0x0050), Exception, "Invalid argument");
    EXPECT_RAISES(TBufferedFileStream(dir.string(), TBufferedFileStream::fmOpenRead), Exception,
                  "Is a directory");
}

} // namespace
