// Entries whose data lies in one piece (stored, and Deflate decoded whole) move to and from the files a
// span of blocks per system call; their events stay one per block, and every way an entry can end
// inside a span (the archive ends, the announced size is reached, the disk refuses, a cancel) ends it
// at the same block as block-by-block copying would.
#include "ZipTestSupport.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

constexpr int64_t kBlock = 32768;
constexpr int64_t kSpan = 32 * kBlock;

int64_t blocksOf(int64_t bytes) {
    return (bytes + kBlock - 1) / kBlock;
}

// What one entry showed between its OnStartUnZip and the next entry's.
struct EntryEvents {
    std::string name;
    int pumps = 0;
    std::vector<int> filePercents;
};

class Spans : public ZipTest {
protected:
    // Random bytes (incompressible, so Info-ZIP would store them too) and word text.
    void makeArchive(const std::string& archive, const std::string& entries) {
        py(R"PY(
import random
rng = random.Random(7)
words = 'entry block span stored deflate window record chart sensor value'.split()
def text(n):
    out = []
    size = 0
    while size < n:
        line = ' '.join(rng.choice(words) for _ in range(rng.randint(3, 12))) + ' %d\n' % rng.randint(0, 10**6)
        out.append(line)
        size += len(line)
    return ''.join(out).encode()[:n]
z = zipfile.ZipFile(')PY" +
           archive + R"PY(', 'w')
for name, size in [)PY" +
           entries + R"PY(]:
    if name.startswith('s'):
        z.writestr(zipfile.ZipInfo(name), rng.randbytes(size), zipfile.ZIP_STORED)
    else:
        z.writestr(zipfile.ZipInfo(name), text(size), zipfile.ZIP_DEFLATED)
z.close()
)PY");
    }

    // Sets a field of the only entry's central record (offset within the record, 4 bytes).
    void patchCentral(const std::string& archive, int offset, uint64_t value) {
        const std::string at = "p+" + std::to_string(offset);
        std::string program = "d = bytearray(open('" + archive + "','rb').read())\n";
        program += "p = d.find(b'PK\\x01\\x02')\n";
        program += "d[" + at + ":" + at + "+4] = struct.pack('<I', " + std::to_string(value) + ")\n";
        program += "open('" + archive + "','wb').write(d)\n";
        py(program);
    }

    // Where the only entry's data starts (its local header is at 0).
    int64_t dataStart(const std::string& archive) {
        const std::string d = read(archive);
        const auto u16 = [&](size_t at) {
            return static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8;
        };
        return 30 + u16(26) + u16(28);
    }

    void record(TUnZip& u, std::vector<EntryEvents>& events) {
        u.OnStartUnZip = [&events](TUnZip*, int, std::string& name, bool&) {
            events.push_back({fs::path(name).filename().string(), 0, {}});
        };
        u.OnProcessMessages = [&events] {
            if (!events.empty())
                ++events.back().pumps;
        };
        u.OnFilePercentDone = [&events](TUnZip*, int p) { events.back().filePercents.push_back(p); };
    }

    // The file percentages of `blocks` blocks of an entry of `size` bytes.
    static std::vector<int> percents(int64_t size, int64_t blocks) {
        std::vector<int> p;
        for (int64_t k = 1; k <= blocks; ++k)
            p.push_back(TUnZip::Percent(std::min(k * kBlock, size), size));
        return p;
    }
};

TEST_F(Spans, LargeEntriesKeepOneEventPerBlock) {
    const int64_t odd = 2 * kSpan + kSpan / 2 + 123; // two whole spans, a part span and a part block
    makeArchive("a.zip", "('s40k.bin', 40000), ('s1m.bin', " + std::to_string(kSpan) + "), ('s2m.bin', " +
                             std::to_string(odd) + "), ('d40k.txt', 40000), ('d1m.txt', " +
                             std::to_string(kSpan) + "), ('d2m.txt', " + std::to_string(odd) + ")");
    sh("mkdir want && cd want && unzip -q ../a.zip");
    TUnZip u;
    setUpdaterSettings(u, "a.zip");
    std::vector<EntryEvents> events;
    record(u, events);
    ASSERT_EQ(u.ExtractFiles(), 6);
    ASSERT_EQ(events.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        const TZipEntryInfo& e = u.Entry(i);
        const EntryEvents& got = events[static_cast<size_t>(i)];
        SCOPED_TRACE(got.name);
        ASSERT_EQ(got.name, e.FileName);
        const auto size = static_cast<int64_t>(e.UncompressedSize());
        const auto compressed = static_cast<int64_t>(e.CompressedSize());
        EXPECT_EQ(read("out/" + got.name), read("want/" + got.name));
        EXPECT_EQ(got.filePercents, percents(size, blocksOf(size)));
        // Stored: one pump per block read. Deflate (whole): one per block read, then one between
        // each two blocks written.
        const int64_t pumps =
            e.CompressionMethod == 0 ? blocksOf(size) : blocksOf(compressed) + blocksOf(size) - 1;
        EXPECT_EQ(got.pumps, pumps);
        if (e.CompressionMethod != 0 && size > kSpan) {
            EXPECT_GT(blocksOf(compressed), 1) << "the fixture should read several input blocks";
        }
    }
}

// The directory claims more stored data than the archive holds: the blocks present are written and
// reported, the first short one ends the run, and the old target stays.
TEST_F(Spans, ArchiveEndingInsideASpan) {
    makeArchive("a.zip", "('s.bin', " + std::to_string(2 * kSpan + 5000) + ")");
    const int64_t present = static_cast<int64_t>(fs::file_size(dir / "a.zip")) - dataStart("a.zip");
    const int64_t claim = present + 3 * kBlock;
    patchCentral("a.zip", 20, static_cast<uint64_t>(claim)); // compressed size
    patchCentral("a.zip", 24, static_cast<uint64_t>(claim)); // uncompressed size
    write("out/s.bin", "old");
    TUnZip u;
    setUpdaterSettings(u, "a.zip");
    std::vector<EntryEvents> events;
    record(u, events);
    EXPECT_RAISES(u.ExtractFiles(), EFatalUnzipError, "Premature end of file reached");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].filePercents, percents(claim, present / kBlock));
    EXPECT_EQ(events[0].pumps, present / kBlock + 1); // the short block's read was started
    EXPECT_EQ(read("out/s.bin"), "old");
    EXPECT_EQ(listOut(), std::vector<std::string>{"s.bin"});
}

// The announced size ends inside a span: the blocks within it make the file (a CRC of 0 is taken on
// trust), the block that crosses it and all after are left out.
TEST_F(Spans, AnnouncedSizeEndingInsideASpan) {
    makeArchive("a.zip", "('s.bin', " + std::to_string(2 * kSpan + 5000) + ")");
    sh("mkdir want && cd want && unzip -q ../a.zip");
    const int64_t claim = kSpan + 40000;
    patchCentral("a.zip", 16, 0); // CRC-32
    patchCentral("a.zip", 24, static_cast<uint64_t>(claim));
    TUnZip u;
    setUpdaterSettings(u, "a.zip");
    std::vector<EntryEvents> events;
    record(u, events);
    EXPECT_EQ(u.ExtractFiles(), 1);
    const int64_t kept = (claim / kBlock) * kBlock;
    EXPECT_EQ(read("out/s.bin"), read("want/s.bin").substr(0, static_cast<size_t>(kept)));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].filePercents, percents(claim, kept / kBlock));
}

// The file refuses bytes part way through a block of the second span (a file-size limit, and no space
// reserved for an implausible size claim): the blocks before it are reported, that block fails the run.
TEST_F(Spans, RefusedWriteInsideASpan) {
    makeArchive("a.zip", "('s.bin', " + std::to_string(2 * kSpan + 5000) + ")");
    patchCentral("a.zip", 24, 4000000000u); // far beyond what the stored bytes could make: nothing reserved
    write("out/s.bin", "old");
    const int64_t limit = kSpan + kSpan / 2 + 100;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN); // writes past the limit fail with EFBIG instead of killing
        const rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ::setrlimit(RLIMIT_FSIZE, &r);
        int reported = 0;
        try {
            TUnZip u;
            setUpdaterSettings(u, "a.zip");
            u.OnFilePercentDone = [&](TUnZip*, int) { ++reported; };
            u.ExtractFiles();
            ::_exit(250);
        } catch (const ECantWriteUCF&) {
            ::_exit(std::min(reported, 249));
        } catch (...) {
            ::_exit(251);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), limit / kBlock);
    EXPECT_EQ(read("out/s.bin"), "old");
    EXPECT_EQ(listOut(), std::vector<std::string>{"s.bin"});
}

// A cancel from a progress handler in the middle of a span stops the entry at the next block, stored
// or decoded whole, and keeps the old target.
TEST_F(Spans, CancelInsideASpan) {
    const int64_t size = 2 * kSpan + 5000;
    makeArchive("a.zip", "('s.bin', " + std::to_string(size) + "), ('d.txt', " + std::to_string(size) + ")");
    for (const std::string name : {"s.bin", "d.txt"}) {
        SCOPED_TRACE(name);
        write("out/s.bin", "old s");
        write("out/d.txt", "old d");
        TUnZip u;
        setUpdaterSettings(u, "a.zip");
        u.FilesList = {name};
        u.DoAll = false;
        std::vector<int> seen;
        u.OnFilePercentDone = [&](TUnZip* self, int p) {
            seen.push_back(p);
            if (p >= 40)
                self->Cancel = true;
        };
        EXPECT_RAISES(u.ExtractFiles(), EUserCanceled, "User Aborted Operation");
        std::vector<int> expected;
        for (int p : percents(size, blocksOf(size))) {
            expected.push_back(p);
            if (p >= 40)
                break;
        }
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(read("out/s.bin"), "old s");
        EXPECT_EQ(read("out/d.txt"), "old d");
        EXPECT_EQ(listOut(), (std::vector<std::string>{"d.txt", "s.bin"}));
    }
}

} // namespace
