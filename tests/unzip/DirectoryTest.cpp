// Finding and reading the archive directory: end record search, recovery, refusals and messages.
#include "ZipTestSupport.h"

namespace {

// Python helpers shared by the crafted archives: the central records of an archive as byte spans.
const char* kCentralHelpers = R"PY(
def central(data):
    eocd = data.rfind(b'PK\x05\x06')
    count, size, offset = struct.unpack('<HII', data[eocd+10:eocd+20])
    recs, pos = [], offset
    for _ in range(count):
        n, x, c = struct.unpack('<HHH', data[pos+28:pos+34])
        recs.append((pos, 46 + n + x + c))
        pos += 46 + n + x + c
    return eocd, offset, recs
)PY";

class Directory : public ZipTest {
protected:
    std::vector<std::string> names(TUnZip& u) {
        u.ReadZipDirectory();
        std::vector<std::string> out;
        for (int i = 0; i < u.Count(); ++i)
            out.push_back(u.Entry(i).Folder + u.Entry(i).FileName);
        return out;
    }
    void threeFiles() {
        write("src/a.txt", "alpha");
        write("src/b.txt", std::string(5000, 'b'));
        write("src/c.txt", "gamma");
        sh("cd src && zip -q ../t.zip a.txt b.txt c.txt");
    }
};

TEST_F(Directory, TinyAndForeignFiles) {
    write("empty.zip", "");
    write("ten.zip", "0123456789");
    write("page.zip", "<html><body>404 Not Found</body></html>" + std::string(300, ' '));
    {
        TUnZip u;
        setUpdaterSettings(u, "empty.zip");
        EXPECT_EQ(u.ExtractFiles(), 0); // an empty file reads as an archive without entries
    }
    for (const char* name : {"ten.zip", "page.zip"}) {
        SCOPED_TRACE(name);
        TUnZip u;
        setUpdaterSettings(u, name);
        EXPECT_RAISES(u.ExtractFiles(), EIncompleteZip, "Incomplete Zip File");
        u.IncompleteZipMode = izAssumeNotAZip;
        EXPECT_RAISES(u.ExtractFiles(), ENotAZipFile, "Not a valid zip file!");
        EXPECT_EQ(u.ZipName.get(), ""); // any failure but EIncompleteZip clears the archive state
        u.ZipName = path(name);
        u.IncompleteZipMode = izAssumeBad;
        EXPECT_RAISES(u.ExtractFiles(), EBadZipFile, "Not a valid zip file!");
        EXPECT_EQ(u.ZipName.get(), ""); // the archive state was cleared
    }
    EXPECT_TRUE(listOut().empty());
}

TEST_F(Directory, MissingArchiveRaisesSystemMessageAndClearsName) {
    TUnZip u;
    setUpdaterSettings(u, "nothere.zip");
    EXPECT_RAISES(u.ExtractFiles(), Exception, "No such file or directory");
    EXPECT_EQ(u.ZipName.get(), "");
}

TEST_F(Directory, TruncatedDownloadWritesNothing) {
    threeFiles();
    patch("t.zip", [](std::string& d) { d.resize(d.size() / 2); });
    TUnZip u;
    setUpdaterSettings(u, "t.zip");
    EXPECT_RAISES(u.ExtractFiles(), EIncompleteZip, "Incomplete Zip File");
    EXPECT_TRUE(listOut().empty());
}

TEST_F(Directory, LongestCommentAndEndSignatureInsideComment) {
    threeFiles();
    py("z = zipfile.ZipFile('t.zip', 'a'); z.comment = b'c' * 65535; z.close()");
    TUnZip u;
    setUpdaterSettings(u, "t.zip");
    EXPECT_EQ(names(u), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(u.ZipComment(), std::string(65535, 'c'));

    // A record in the comment, nearer the end than the real one, wins: here it names no entries.
    py("z = zipfile.ZipFile('t.zip', 'a'); z.comment = b'x' * 100 + b'PK\\x05\\x06' + b'\\0' * 18; "
       "z.close()");
    TUnZip v;
    setUpdaterSettings(v, "t.zip");
    EXPECT_EQ(v.ExtractFiles(), 0);
}

TEST_F(Directory, EntriesListedInLocalHeaderOrder) {
    threeFiles();
    py(std::string(kCentralHelpers) + R"PY(
data = open('t.zip', 'rb').read()
eocd, offset, recs = central(data)
body = b''.join(data[p:p+n] for p, n in reversed(recs))
open('t.zip', 'wb').write(data[:offset] + body + data[offset+len(body):])
)PY");
    TUnZip u;
    setUpdaterSettings(u, "t.zip");
    EXPECT_EQ(names(u), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    u.SortMode = TZipSortMode::ByUnCompressedSize;
    EXPECT_EQ(u.Entry(0).FileName, "b.txt");
}

TEST_F(Directory, WrongExtraLengthIsRetriedOnce) {
    threeFiles();
    // The first central record claims 8 extra bytes it does not have.
    py(std::string(kCentralHelpers) + R"PY(
data = bytearray(open('t.zip', 'rb').read())
eocd, offset, recs = central(data)
p = recs[0][0]
x = struct.unpack('<H', data[p+30:p+32])[0]
data[p+30:p+32] = struct.pack('<H', x + 8)
open('t.zip', 'wb').write(data)
)PY");
    TUnZip u;
    setUpdaterSettings(u, "t.zip");
    EXPECT_EQ(names(u), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(u.Entry(0).CentralExtraLength, 0);
    EXPECT_EQ(u.ExtractFiles(), 3);
}

TEST_F(Directory, DamagedDirectoryIsRebuiltFromLocalHeaders) {
    threeFiles();
    py(std::string(kCentralHelpers) + R"PY(
data = bytearray(open('t.zip', 'rb').read())
eocd, offset, recs = central(data)
data[recs[1][0]:recs[1][0]+4] = b'XXXX'
open('t.zip', 'wb').write(data)
)PY");
    TUnZip u;
    setUpdaterSettings(u, "t.zip");
    EXPECT_EQ(u.ExtractFiles(), 3);
    EXPECT_EQ(read("out/b.txt"), std::string(5000, 'b'));

    // Entries with data descriptors can't be rebuilt: their local headers carry no sizes. They
    // are skipped, never written as empty files.
    fs::remove_all(dir / "out");
    sh("cd src && zip -q - a.txt b.txt | cat > ../pipe.zip");
    patch("pipe.zip", [](std::string& d) { d[d.find(std::string("PK\x01\x02", 4)) + 1] = 'X'; });
    TUnZip v;
    setUpdaterSettings(v, "pipe.zip");
    EXPECT_EQ(v.ExtractFiles(), 0);
    EXPECT_EQ(skipped, std::vector<std::string>{"a.txt: sizes unknown: the archive directory is damaged"});
    EXPECT_TRUE(listOut().empty());
}

TEST_F(Directory, DuplicateLocalHeaderOffsetsLeadToTheScan) {
    threeFiles();
    py(std::string(kCentralHelpers) + R"PY(
data = bytearray(open('t.zip', 'rb').read())
eocd, offset, recs = central(data)
data[recs[2][0]+42:recs[2][0]+46] = data[recs[0][0]+42:recs[0][0]+46]
open('t.zip', 'wb').write(data)
open('nolocal.zip', 'wb').write(data.replace(b'PK\x03\x04', b'XX\x03\x04'))
)PY");
    TUnZip u;
    setUpdaterSettings(u, "t.zip");
    EXPECT_GE(u.ExtractFiles(), 2);
    EXPECT_EQ(read("out/b.txt"), std::string(5000, 'b'));

    TUnZip v;
    setUpdaterSettings(v, "nolocal.zip");
    EXPECT_RAISES(v.ExtractFiles(), EBadZipFile, "Not a valid zip file!");
    EXPECT_EQ(v.ZipName.get(), "");
}

TEST_F(Directory, PrefixedStubsWithAndWithoutFixedOffsets) {
    threeFiles();
    write("stub.bin", std::string(3000, '\x90'));
    sh("cat stub.bin t.zip > plain.zip && cp plain.zip fixed.zip && zip -qA fixed.zip");
    // Written to a pipe: data descriptors, so the local headers alone do not give the sizes.
    sh("cd src && zip -q - a.txt b.txt c.txt | cat > ../pipe.zip && cd .. && cat stub.bin pipe.zip > "
       "piped.zip");
    for (const char* name : {"plain.zip", "fixed.zip", "piped.zip"}) {
        SCOPED_TRACE(name);
        fs::remove_all(dir / "out");
        TUnZip u;
        setUpdaterSettings(u, name);
        EXPECT_EQ(u.ExtractFiles(), 3);
        EXPECT_EQ(read("out/a.txt"), "alpha");
        EXPECT_EQ(read("out/b.txt"), std::string(5000, 'b'));
        EXPECT_EQ(read("out/c.txt"), "gamma");
    }
}

TEST_F(Directory, ExecutableScanStartsAt14000) {
    threeFiles();
    // A stub holding something that looks like a stored entry at offset 100, before an archive whose
    // directory is damaged.
    py(R"PY(
fake = struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0x21, zlib.crc32(b'hello'), 5, 5, 8, 0) + b'fake.txt' + b'hello'
stub = (b'x' * 100 + fake).ljust(20000, b'x')
data = bytearray(stub + open('t.zip', 'rb').read())
p = data.find(b'PK\x01\x02')
data[p:p+4] = b'XXXX' # the directory can't be read: the scan decides
open('setup.exe', 'wb').write(data)
open('setup.zip', 'wb').write(data)
)PY");
    TUnZip exe;
    setUpdaterSettings(exe, "setup.exe");
    EXPECT_EQ(exe.ExtractFiles(), 3);
    EXPECT_FALSE(exists("out/fake.txt"));
    TUnZip zip;
    setUpdaterSettings(zip, "setup.zip");
    EXPECT_EQ(zip.ExtractFiles(), 1);
    EXPECT_EQ(read("out/fake.txt"), "hello");
}

TEST_F(Directory, Zip64RecordsFromTwoTools) {
    write("src/a.txt", "alpha");
    write("src/big.bin", std::string(70000, 'z'));
    sh("cd src && zip -q -fz ../iz.zip a.txt big.bin");
    py("z = zipfile.ZipFile('py.zip', 'w', zipfile.ZIP_DEFLATED)\n"
       "for n in ('a.txt', 'big.bin'):\n"
       "    with z.open(n, 'w', force_zip64=True) as f: f.write(open('src/' + n, 'rb').read())\n"
       "z.close()");
    for (const char* name : {"iz.zip", "py.zip"}) {
        SCOPED_TRACE(name);
        fs::remove_all(dir / "out");
        TUnZip u;
        setUpdaterSettings(u, name);
        EXPECT_EQ(u.ExtractFiles(), 2);
        EXPECT_EQ(read("out/big.bin"), std::string(70000, 'z'));
    }
}

TEST_F(Directory, MultiPartArchivesAreRefused) {
    threeFiles();
    patch("t.zip", [](std::string& d) {
        const size_t eocd = d.rfind(std::string("PK\x05\x06", 4));
        d[eocd + 4] = 1; // this disk
        d[eocd + 6] = 1; // central directory disk
    });
    TUnZip u;
    setUpdaterSettings(u, "t.zip");
    EXPECT_RAISES(u.ExtractFiles(), EIncompleteZip, "Incomplete Zip File");
}

TEST_F(Directory, SidecarSuppliesTheDirectory) {
    threeFiles();
    // Split the archive: entries in the package, directory and end record in the sidecar.
    py(std::string(kCentralHelpers) + R"PY(
data = open('t.zip', 'rb').read()
eocd, offset, recs = central(data)
open('pkg.zip', 'wb').write(data[:offset])
open('pkg.zfc', 'wb').write(data[offset:])
)PY");
    TUnZip u;
    setUpdaterSettings(u, "pkg.zip");
    EXPECT_EQ(u.ExtractFiles(), 3);
    EXPECT_EQ(read("out/b.txt"), std::string(5000, 'b'));
}

TEST_F(Directory, NameAssignmentKeepsOrDropsTheDirectory) {
    threeFiles();
    TUnZip u;
    setUpdaterSettings(u, "t.zip");
    u.ReadZipDirectory();
    ASSERT_EQ(u.Count(), 3);
    u.ZipName = path("t.zip");
    EXPECT_EQ(u.Count(), 3);
    u.ZipName = path("other.zip");
    EXPECT_EQ(u.Count(), 0);
    EXPECT_RAISES(u.ZipName = std::string("pick?"), EUserCanceled, "User canceled setting zip file name.");
}

TEST_F(Directory, RateOrderHoldsForAnyTwoSizes) {
    // A directory pairing extreme sizes: ratios far beyond 32 bits, and one (a Zip64 size of 2^63
    // against 3 bytes) beyond 64 bits.
    py(R"(
def cen(name, csize, usize, offset, extra=b''):
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0x21, 0, csize, usize,
                       len(name), len(extra), 0, 0, 0, 0, offset) + name + extra
cd = (cen(b'even.bin', 100, 100, 0) + cen(b'huge.bin', 0xFFFFFFF0, 1, 100) +
      cen(b'tiny.bin', 1, 0xFFFFFFF0, 200) +
      cen(b'zip64.bin', 0xFFFFFFFF, 3, 300, struct.pack('<HHQ', 1, 8, 2**63)) +
      cen(b'half.bin', 50, 100, 400))
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 5, 5, len(cd), 1000, 0)
open('rates.zip', 'wb').write(bytes(1000) + cd + end)
)");
    TUnZip u;
    u.ZipName = path("rates.zip");
    u.SortMode = TZipSortMode::ByRate;
    EXPECT_EQ(names(u),
              (std::vector<std::string>{"zip64.bin", "huge.bin", "even.bin", "half.bin", "tiny.bin"}));
}

} // namespace

// Damaged end records and offsets: the run reads every record the directory holds, recovers from the
// local headers, or reports the damage; it never ends with a silent partial or empty "success".
TEST_F(Directory, DamagedEndRecordsAndOffsets) {
    write("src/a.txt", "first");
    write("src/b.txt", "second");
    write("src/c.txt", "third");
    sh("cd src && zip -q ../three.zip a.txt b.txt c.txt");
    py(R"(
def one(lho=None, cd64=None, locator=None, plain_count=1, plain_size=None):
    data, name = b'hello', b'a.txt'
    crc = zlib.crc32(data)
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, crc, 5, 5, len(name), 0) + name + data
    extra = struct.pack('<HHQ', 1, 8, lho) if lho is not None else b''
    cen = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0x21, crc, 5, 5, len(name),
                      len(extra), 0, 0, 0, 0, 0xFFFFFFFF if lho is not None else 0) + name + extra
    z64pos = len(local) + len(cen)
    z64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 1, 1, len(cen),
                      cd64 if cd64 is not None else len(local))
    loc = struct.pack('<IIQI', 0x07064b50, 0, locator if locator is not None else z64pos, 1)
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, plain_count, plain_count,
                      len(cen) if plain_size is None else plain_size,
                      0xFFFFFFFF if cd64 is not None else len(local), 0)
    return local + cen + z64 + loc + end
w = lambda n, d: open(n, 'wb').write(d)
w('locator.zip', one(locator=2**63))
w('cd64.zip', one(cd64=2**63))
w('lho.zip', one(lho=2**63))
w('z64count.zip', one(plain_count=0))
w('z64countnosize.zip', one(plain_count=0, plain_size=0))
d = bytearray(open('three.zip', 'rb').read())
e = d.rfind(b'PK\x05\x06')
d[e+8:e+12] = struct.pack('<HH', 2, 2)
w('undercount.zip', d)
)");
    const struct {
        const char* archive;
        const char* outcome;
    } cases[] = {
        {"undercount.zip", "3"},     // end record counts 2 of the 3 records its directory holds
        {"z64count.zip", "1"},       // plain count 0, Zip64 count 1
        {"z64countnosize.zip", "1"}, // ... and a plain directory size of 0: the local headers decide
        {"locator.zip", "1"},        // a Zip64 locator offset of 2^63: the plain record serves
        {"cd64.zip", "1"},           // a Zip64 directory offset of 2^63: rebuilt from the local headers
        {"lho.zip", "EFatalUnzipError: Premature end of file reached"}, // a local header offset of 2^63
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        fs::remove_all(dir / "out");
        TUnZip u;
        setUpdaterSettings(u, c.archive);
        int32_t count = -1;
        std::string error = ErrorOf([&] { count = u.ExtractFiles(); });
        EXPECT_EQ(error == "no error" ? std::to_string(count) : error, c.outcome);
    }
}
