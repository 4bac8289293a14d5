// Extracting entries: archives from several tools, methods, CRC and password checks, targets.
#include "ZipTestSupport.h"

#include <random>

namespace {

// Fixture for extraction tests: each test builds files under src, archives them with an outside
// tool or a Python script, extracts through a fresh TUnZip prepared by setUpdaterSettings, then
// checks what landed under out and what the skipped and messages lists recorded.
class Extract : public ZipTest {
protected:
    // Files around the 32768-byte block size, compressible and not.
    void sizeLadder() {
        // The fixed seed makes the noise files byte-identical on every run, so a failure on one
        // archive reproduces exactly.
        std::mt19937 rng(7);
        // Seven sizes, each giving one text and one noise file, make the 14 files the round-trip
        // test counts; 0 gives empty entries, and 32767, 32768 and 32769 sit one byte either side
        // of the block size.
        for (size_t size : {0, 1, 32767, 32768, 32769, 65536, 100000}) {
            std::string text, noise;
            for (size_t i = 0; i < size; ++i) {
                // Letters in a slowly drifting cycle, so deflate finds long matches; for example i
                // = 13 gives (91 + 1) % 26 = 14, the letter 'o'.
                text += static_cast<char>('a' + (i * 7 + i / 13) % 26);
                // Only the low byte of each generator word is kept, giving data a compressor can
                // barely shrink.
                noise += static_cast<char>(rng());
            }
            // Names carry the size, such as t32768.txt and r32768.bin, so a failing file shows
            // which boundary broke.
            write("src/t" + std::to_string(size) + ".txt", text);
            write("src/r" + std::to_string(size) + ".bin", noise);
        }
    }
    // Walks src rather than out, so extra files in out pass here; the exact listOut counts in the
    // tests catch those.
    void expectSameAsSource() {
        for (auto& f : fs::directory_iterator(dir / "src")) {
            const std::string name = f.path().filename().string();
            // Streaming the name makes the failure message point at the file that differs.
            EXPECT_EQ(read("out/" + name), read("src/" + name)) << name;
        }
    }
    // A new TUnZip per call keeps no directory or settings from an earlier extraction; tweak runs
    // after setUpdaterSettings, so it can override any of them before ExtractFiles returns its
    // count.
    int extract(const std::string& archive, std::function<void(TUnZip&)> tweak = {}) {
        TUnZip u;
        setUpdaterSettings(u, archive);
        if (tweak)
            tweak(u);
        return u.ExtractFiles();
    }
};

TEST_F(Extract, ArchivesFromSeveralToolsRoundTrip) {
    sizeLadder();
    const struct {
        const char* label;
        const char* command;
    } tools[] = {
        {"zip deflate", "cd src && zip -q -9 ../a.zip *"},
        {"zip stored", "cd src && zip -q -0 ../a.zip *"},
        {"zip to a pipe (data descriptors)", "cd src && zip -q - * | cat > ../a.zip"},
        {"zip zip64 records", "cd src && zip -q -fz ../a.zip *"},
        {"7z", "cd src && 7z a -tzip ../a.zip * >/dev/null"},
        {"bsdtar", "cd src && bsdtar --format zip -cf ../a.zip *"},
        {"python zipfile unseekable", "/usr/bin/python3 -c \"import zipfile,os,sys\n"
                                      "z=zipfile.ZipFile(sys.stdout.buffer,'w',zipfile.ZIP_DEFLATED)\n"
                                      "[z.write('src/'+n,n) for n in sorted(os.listdir('src'))]\n"
                                      "z.close()\" > a.zip"},
    };
    // a.zip is removed first because zip would add to an existing archive instead of writing a new
    // one, and out is cleared so each tool's result is judged alone.
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.label);
        fs::remove(dir / "a.zip");
        fs::remove_all(dir / "out");
        sh(tool.command);
        // 14 is the seven sizes times the two files each.
        EXPECT_EQ(extract("a.zip"), 14);
        expectSameAsSource();
        // An exact count, not just matching contents, is what catches a leftover temporary file.
        EXPECT_EQ(listOut().size(), 14u); // no temporary files left behind
    }
}

TEST_F(Extract, LegacyMethodFixtures) {
    if (!fs::is_directory(ONDEXA_SHARED_DIR "/testdata/legacy-zip"))
        GTEST_SKIP() << "missing folder " ONDEXA_SHARED_DIR "/testdata/legacy-zip";
    for (const char* name : {"shrink.zip", "reduce.zip", "implode.zip"}) {
        SCOPED_TRACE(name);
        fs::remove_all(dir / "out");
        const std::string fixture = std::string(ONDEXA_SHARED_DIR) + "/testdata/legacy-zip/" + name;
        fs::copy_file(fixture, dir / name);
        EXPECT_EQ(extract(name), 1);
        ASSERT_EQ(listOut().size(), 1u);
        // The shell's exit status carries the result: each extracted file is hashed, and grep
        // treats every line of the expected list as its own pattern, so the one file passes when
        // its hash matches any listed hash.
        sh("cd out && sha256sum * | cut -d' ' -f1 > ../sum && grep -q \"$(cut -d' ' -f1 " +
           std::string(ONDEXA_SHARED_DIR) + "/testdata/legacy-zip/expected.sha256)\" ../sum");
    }
}

// With folders not recreated, both entries map to out/app.exe; the one stored second overwrites
// the first and no data folder is made.
TEST_F(Extract, SameFileNameInTwoFoldersLaterOneWins) {
    write("src/app.exe", "top level");
    write("src/data/app.exe", "from data");
    sh("cd src && zip -q ../a.zip app.exe data/app.exe");
    EXPECT_EQ(extract("a.zip"), 2);
    EXPECT_EQ(read("out/app.exe"), "from data");
    EXPECT_FALSE(exists("out/data"));
}

TEST_F(Extract, CrcMismatchKeepsTheOldTarget) {
    write("src/a.txt", "new content");
    write("src/b.txt", "bbb");
    // Stored with -0, so the text appears literally in the archive and the patch below can find
    // it.
    sh("cd src && zip -q -0 ../a.zip a.txt b.txt");
    // Flip one data byte of a.txt.
    patch("a.zip", [](std::string& d) { d[d.find("new content")] = 'N'; });
    // A file already in place shows that a failed entry leaves the old target untouched rather
    // than truncated.
    write("out/a.txt", "old content");
    uint32_t calc = 0, stored = 0;
    // Only b.txt counts; the handler records the two CRCs passed to it instead of stopping the
    // run.
    EXPECT_EQ(extract("a.zip",
                      [&](TUnZip& u) {
                          u.OnBadCRC = [&](TUnZip*, uint32_t c, uint32_t s, int) {
                              calc = c;
                              stored = s;
                          };
                      }),
              1);
    EXPECT_NE(calc, stored);
    EXPECT_EQ(read("out/a.txt"), "old content");
    // Exactly the two files: the rejected a.txt left no temporary file beside the old one.
    EXPECT_EQ(listOut(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(Extract, StoredCrcZeroAndEmptyEntriesCount) {
    write("src/empty.txt", "");
    write("src/data.txt", "some data");
    sh("cd src && zip -q -0 ../a.zip empty.txt data.txt");
    // replace rewrites every occurrence of the four CRC bytes, so both the local header and the
    // central record end up storing zero.
    py("import re\nd = bytearray(open('a.zip','rb').read())\n"
       "c = struct.pack('<I', zlib.crc32(b'some data'))\n"
       "d = d.replace(c, b'\\0\\0\\0\\0')\nopen('a.zip','wb').write(d)");
    // The expectation: a stored CRC of zero does not reject a non-empty entry, and the empty entry
    // still counts.
    EXPECT_EQ(extract("a.zip"), 2);
    EXPECT_EQ(read("out/empty.txt"), "");
    EXPECT_EQ(read("out/data.txt"), "some data");
}

TEST_F(Extract, UnknownMethodsShowTheMessageAndKeepTheOldTarget) {
    write("src/x.txt", std::string(20000, 'x'));
    // LZMA inside AES (AE-2) stores CRC 0: it must not pass as an empty file either.
    for (const char* method : {"-mm=BZip2", "-mm=Deflate64", "-mm=LZMA -mem=AES256 -ppw"}) {
        SCOPED_TRACE(method);
        messages.clear();
        fs::remove(dir / "a.zip");
        write("out/x.txt", "old");
        sh(std::string("cd src && 7z a -tzip ") + method + " ../a.zip x.txt >/dev/null");
        // The password lets the AES entry get past decryption so the method itself decides the
        // outcome.
        EXPECT_EQ(extract("a.zip", [](TUnZip& u) { u.Password = "pw"; }), 0);
        // Exactly one message per run, so the unknown method is reported once and not again as a
        // CRC or password failure.
        EXPECT_EQ(messages, (std::vector<std::string>{"197 Unknown Compression Method"}));
        EXPECT_EQ(read("out/x.txt"), "old");
        EXPECT_EQ(listOut().size(), 1u);
    }
}

TEST_F(Extract, UndecodableDataIsNotACrcError) {
    // Offsets follow the zip layout: in the local header the method is at 8 and the CRC at 14; in
    // the central record the method is at 10 and the CRC at 16, relative to the record start c.
    py("def make(name, method, patch):\n"
       "    z = zipfile.ZipFile(name, 'w', method); z.writestr('x.txt', 'x' * 5000); z.close()\n"
       "    d = bytearray(open(name, 'rb').read()); c = d.rfind(b'PK\\x01\\x02')\n"
       "    patch(d, c); open(name, 'wb').write(d)\n"
       "def unknown(d, c):\n"
       "    d[8:10] = d[c+10:c+12] = struct.pack('<H', 12)\n"
       "    d[14:18] = d[c+16:c+20] = bytes(4)\n"
       "def mismatch(d, c): d[c+10:c+12] = struct.pack('<H', 0)\n"
       "def badcrc(d, c): d[c+16] ^= 1\n"
       "make('unknown.zip', zipfile.ZIP_STORED, unknown)\n"
       "make('mismatch.zip', zipfile.ZIP_DEFLATED, mismatch)\n"
       "make('badcrc.zip', zipfile.ZIP_STORED, badcrc)\n");
    const struct {
        const char* archive;
        const char* reason;
        // Only a real checksum mismatch may raise OnBadCRC; the other two must give their own
        // reason instead.
        bool badCrcEvent;
    } cases[] = {
        {"unknown.zip", "x.txt: unknown compression method 12", false},
        {"mismatch.zip", "x.txt: cannot decode: the local header names compression method 8, the directory 0",
         false},
        {"badcrc.zip", "x.txt: CRC error", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        skipped.clear();
        bool badCrc = false;
        EXPECT_EQ(extract(c.archive,
                          [&](TUnZip& u) {
                              u.OnBadCRC = [&](TUnZip*, uint32_t, uint32_t, int) { badCrc = true; };
                          }),
                  0);
        EXPECT_EQ(skipped, std::vector<std::string>{c.reason});
        EXPECT_EQ(badCrc, c.badCrcEvent);
        EXPECT_TRUE(listOut().empty());
    }
}

TEST_F(Extract, StrayAesBlockDoesNotEncrypt) {
    py("z = zipfile.ZipFile('a.zip', 'w')\n"
       "i = zipfile.ZipInfo('plain.txt'); i.extra = struct.pack('<HHH2sBH', 0x9901, 7, 2, b'AE', 3, 0)\n"
       "z.writestr(i, 'not encrypted'); z.close()");
    EXPECT_EQ(extract("a.zip"), 1);
    EXPECT_EQ(read("out/plain.txt"), "not encrypted");
}

// Three runs on one archive: no password skips with srBadPassword, the right password extracts,
// and a wrong one succeeds once the handler supplies the right one.
TEST_F(Extract, TraditionalEncryption) {
    write("src/secret.txt", std::string(50000, 's') + "end");
    sh("cd src && zip -q -P letmein ../a.zip secret.txt");
    std::vector<TSkipReason> reasons;
    auto track = [&](TUnZip& u) {
        u.OnSkippingFile = [&](TUnZip*, TSkipReason r, const std::string&, int, bool&) {
            reasons.push_back(r);
        };
    };
    EXPECT_EQ(extract("a.zip", track), 0);
    EXPECT_EQ(reasons, std::vector<TSkipReason>{srBadPassword});
    EXPECT_TRUE(listOut().empty());

    EXPECT_EQ(extract("a.zip", [](TUnZip& u) { u.Password = "letmein"; }), 1);
    EXPECT_EQ(read("out/secret.txt"), read("src/secret.txt"));

    fs::remove_all(dir / "out");
    int asked = 0;
    EXPECT_EQ(extract("a.zip",
                      [&](TUnZip& u) {
                          u.Password = "wrong";
                          // The handler writes a new password into pw; the retry with it is what
                          // makes the count 1.
                          u.OnBadPassword = [&](TUnZip*, int, std::string& pw) {
                              ++asked;
                              pw = "letmein";
                          };
                      }),
              1);
    EXPECT_GE(asked, 1);
    EXPECT_EQ(read("out/secret.txt"), read("src/secret.txt"));
}

TEST_F(Extract, AesEncryption) {
    write("src/secret.txt", std::string(70000, 'q') + "tail");
    sh("cd src && 7z a -tzip -mem=AES256 -pletmein ../a.zip secret.txt >/dev/null");
    // Neither a missing nor a wrong password may produce a file.
    EXPECT_EQ(extract("a.zip"), 0);
    EXPECT_EQ(extract("a.zip", [](TUnZip& u) { u.Password = "nope"; }), 0);
    EXPECT_TRUE(listOut().empty());
    EXPECT_EQ(extract("a.zip", [](TUnZip& u) { u.Password = "letmein"; }), 1);
    EXPECT_EQ(read("out/secret.txt"), read("src/secret.txt"));

    // Damaged ciphertext fails authentication even though the password is right.
    fs::remove_all(dir / "out");
    patch("a.zip", [](std::string& d) {
        // The offset depends on the entry layout, including the 10-byte name secret.txt; a
        // different name or extra length would move the flipped byte elsewhere.
        const size_t dataStart = 30 + 10 + 11 + 16 + 2 + 4; // header, name, AES extra, salt, verifier
        d[dataStart] = static_cast<char>(d[dataStart] ^ 1);
    });
    // The right password with altered data must still give no file and no leftover.
    EXPECT_EQ(extract("a.zip", [](TUnZip& u) { u.Password = "letmein"; }), 0);
    EXPECT_TRUE(listOut().empty());
}

TEST_F(Extract, TargetsThatCannotBeReplaced) {
    write("src/ro.txt", "new");
    write("src/dir.txt", "new");
    write("src/ok.txt", "new");
    sh("cd src && zip -q ../a.zip ro.txt dir.txt ok.txt");
    write("out/ro.txt", "old");
    fs::permissions(dir / "out/ro.txt", fs::perms::owner_read | fs::perms::group_read);
    fs::create_directories(dir / "out/dir.txt");
    std::vector<std::pair<TSkipReason, std::string>> skips;
    EXPECT_EQ(extract("a.zip",
                      [&](TUnZip& u) {
                          u.OnSkippingFile = [&](TUnZip*, TSkipReason r, const std::string& name, int,
                                                 bool&) {
                              skips.emplace_back(r, fs::path(name).filename().string());
                          };
                      }),
              1);
    EXPECT_EQ(read("out/ro.txt"), "old");
    EXPECT_TRUE(fs::is_directory(dir / "out/dir.txt"));
    // The skips come in archive order and both carry srCreateError; ok.txt alone is counted.
    EXPECT_EQ(skips, (std::vector<std::pair<TSkipReason, std::string>>{{srCreateError, "ro.txt"},
                                                                       {srCreateError, "dir.txt"}}));
}

TEST_F(Extract, NothingIsWrittenOutsideTheDestination) {
    // Unicode path extra carrying a path, "..", absolute and drive-letter folders.
    py(R"PY(
def upath(name):
    b = name.encode()
    return struct.pack('<HHBI', 0x7075, 5 + len(b), 1, 0) + b
z = zipfile.ZipFile('a.zip', 'w')
for n in ['../evil1.txt', '/tmp/../evil2.txt', 'sub/../../evil3.txt', 'C:/evil4.txt', 'ok/fine.txt', '..']:
    z.writestr(n, 'x')
i = zipfile.ZipInfo('plain.txt'); i.extra = upath('../../evil5.txt'); z.writestr(i, 'y')
z.close()
)PY");
    // Extracting into out/dest makes out itself one level above the destination, so escapes of one
    // level show up as out/evil*.txt.
    fs::create_directories(dir / "out/dest");
    for (bool recreate : {false, true}) {
        SCOPED_TRACE(recreate);
        skipped.clear();
        TUnZip u;
        setUpdaterSettings(u, "a.zip");
        u.DestDir = path("out/dest");
        u.RecreateDirs = recreate;
        u.ExtractFiles();
        // Paths are relative to the test folder, so both the test root and out are checked for
        // anything that climbed out of DestDir.
        for (const char* outside : {"evil1.txt", "evil2.txt", "evil3.txt", "evil4.txt", "evil5.txt",
                                    "out/evil1.txt", "out/evil3.txt", "out/evil5.txt"})
            EXPECT_FALSE(exists(outside)) << outside;
        // fine.txt keeps its ok folder only when folders are recreated.
        EXPECT_TRUE(exists(recreate ? "out/dest/ok/fine.txt" : "out/dest/fine.txt"));
    }
    EXPECT_TRUE(exists("out/dest/evil4.txt")); // a drive letter is dropped below DestDir
    EXPECT_FALSE(skipped.empty());
}

// An entry without a name, like one named ".", names no file: it is skipped with its reason and not
// counted, whether folders are recreated or not (a nameless entry is no folder).
TEST_F(Extract, NamelessEntryIsSkippedNotCounted) {
    // Contents of 8, 3 and 1 bytes make the 12 bytes the start event reports.
    py("z = zipfile.ZipFile('a.zip', 'w')\n"
       "z.writestr(zipfile.ZipInfo(''), 'nameless'); z.writestr('.', 'dot'); z.writestr('keep.txt', 'k')\n"
       "z.close()\n");
    for (bool recreate : {false, true}) {
        SCOPED_TRACE(recreate);
        fs::remove_all(dir / "out");
        skipped.clear();
        std::vector<std::string> events;
        EXPECT_EQ(extract("a.zip",
                          [&](TUnZip& u) {
                              u.RecreateDirs = recreate;
                              u.OnStartUnZipInfo = [&](TUnZip*, int files, int64_t bytes, bool&) {
                                  events.push_back("start " + std::to_string(files) + " " +
                                                   std::to_string(bytes));
                              };
                              u.OnUnZipComplete = [&](TUnZip*, int files) {
                                  events.push_back("complete " + std::to_string(files));
                              };
                          }),
                  1);
        EXPECT_EQ(skipped, (std::vector<std::string>{": entry has no usable file name",
                                                     ".: entry has no usable file name"}));
        // The start event counts all three entries and their bytes; completion counts only the one
        // file written.
        EXPECT_EQ(events, (std::vector<std::string>{"start 3 12", "complete 1"}));
        EXPECT_EQ(listOut(), std::vector<std::string>{"keep.txt"});
        EXPECT_TRUE(messages.empty());
    }
}

// Other projects' archives with nameless entries (beside the project; a clone alone skips this).
TEST_F(Extract, NamelessEntriesInOtherProjectsArchives) {
    const std::string seeds = ONDEXA_SHARED_DIR "/testdata/zip-seeds/";
    if (!fs::is_directory(seeds))
        GTEST_SKIP() << "missing folder " << seeds;
    const struct {
        const char* archive;
        int extracted;
        size_t nameless;
    } cases[] = {
        {"libzip/regress_data_filename_empty.zip", 0, 1},
        {"libzip/regress_data_filename_duplicate_empty.zip", 0, 2},
        // One entry named "PK\x06\x06"; the other five are nameless or hold NUL characters.
        {"zip2/tests_data_zip64_magic_in_filename_5.zip", 1, 1},
    };
    for (const auto& c : cases) {
        for (bool recreate : {false, true}) {
            SCOPED_TRACE(std::string(c.archive) + (recreate ? " recreating folders" : ""));
            fs::remove_all(dir / "out");
            fs::copy_file(seeds + c.archive, dir / "seed.zip", fs::copy_options::overwrite_existing);
            skipped.clear();
            // The seeds come from a shared folder and are copied over seed.zip each pass, so every
            // run starts from the unaltered archive.
            EXPECT_EQ(extract("seed.zip", [&](TUnZip& u) { u.RecreateDirs = recreate; }), c.extracted);
            EXPECT_EQ(static_cast<size_t>(
                          std::count(skipped.begin(), skipped.end(), ": entry has no usable file name")),
                      c.nameless);
            EXPECT_EQ(listOut().size(), static_cast<size_t>(c.extracted));
        }
    }
}

TEST_F(Extract, SymbolicLinkInTheWayIsRefused) {
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "out");
    // out/sub is a link to a folder outside out, so extracting sub/f.txt with folders recreated
    // would write through it.
    fs::create_directory_symlink(dir / "elsewhere", dir / "out/sub");
    write("src/sub/f.txt", "data");
    sh("cd src && zip -q ../a.zip sub/f.txt");
    // Nothing is counted and the link's target gains no file.
    EXPECT_EQ(extract("a.zip", [](TUnZip& u) { u.RecreateDirs = true; }), 0);
    EXPECT_FALSE(exists("elsewhere/f.txt"));
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0], "f.txt: a symbolic link lies in the path");
}

TEST_F(Extract, SymbolicLinksOnlyWhenAskedAndOnlyInside) {
    write("src/lib/libacme.so.2.0", "library");
    // Three links stay inside lib and bin; abs is absolute, up climbs above out, and twisty climbs
    // after naming a folder.
    sh("cd src/lib && ln -s libacme.so.2.0 libacme.so.2 && ln -s libacme.so.2 libacme.so && mkdir -p ../bin "
       "&& "
       "ln -s ../lib/libacme.so ../bin/acme && ln -s /etc/passwd abs && ln -s ../../outside up && "
       "ln -s sub/../../x twisty");
    sh("cd src && zip -q -y -r ../a.zip lib bin");
    const auto linkText = [&](const std::string& rel) { return fs::read_symlink(dir / rel).string(); };

    // Off (the default): every link entry is a plain file holding its text.
    EXPECT_EQ(extract("a.zip"), 7);
    EXPECT_EQ(read("out/libacme.so"), "libacme.so.2");
    EXPECT_FALSE(fs::is_symlink(dir / "out/libacme.so"));

    fs::remove_all(dir / "out");
    skipped.clear();
    EXPECT_EQ(extract("a.zip",
                      [](TUnZip& u) {
                          u.RecreateDirs = true;
                          u.CreateSymbolicLinks = true;
                      }),
              6); // lib/, bin/, the library and three links; three links refused
    EXPECT_EQ(linkText("out/lib/libacme.so"), "libacme.so.2");
    EXPECT_EQ(linkText("out/lib/libacme.so.2"), "libacme.so.2.0");
    EXPECT_EQ(linkText("out/bin/acme"), "../lib/libacme.so");
    // Reading through bin/acme follows two more links down to the library, so the whole chain was
    // made right.
    EXPECT_EQ(read("out/bin/acme"), "library"); // the chain resolves
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{
                           "abs: symbolic link points outside the destination folder (absolute link text)",
                           "twisty: symbolic link text goes up after a name",
                           "up: symbolic link points outside the destination folder"}));
    EXPECT_FALSE(exists("out/lib/abs"));
    EXPECT_FALSE(exists("out/lib/up"));
}

TEST_F(Extract, PermissionsFromTheArchive) {
    write("src/run.sh", "#!/bin/sh\n");
    write("src/plain.txt", "p");
    fs::permissions(dir / "src/run.sh", static_cast<fs::perms>(0755));
    fs::permissions(dir / "src/plain.txt", static_cast<fs::perms>(0640));
    sh("cd src && zip -q ../unix.zip run.sh plain.txt");
    // Made on a DOS host: no Unix mode; one entry read-only.
    py("z = zipfile.ZipFile('dos.zip', 'w')\n"
       "for n, attr in (('tool', 0x20), ('ro.txt', 0x21)):\n"
       "    i = zipfile.ZipInfo(n); i.create_system = 0; i.external_attr = attr; z.writestr(i, 'new')\n"
       "z.close()");
    // The Unix modes recorded by zip come back exactly.
    EXPECT_EQ(extract("unix.zip"), 2);
    EXPECT_EQ(mode("out/run.sh"), 0755u);
    EXPECT_EQ(mode("out/plain.txt"), 0640u);

    write("out/tool", "old");
    // The old file's 0751 is what the DOS entry must keep when replacing it, since the entry has
    // no mode of its own.
    fs::permissions(dir / "out/tool", static_cast<fs::perms>(0751));
    EXPECT_EQ(extract("dos.zip"), 2);
    EXPECT_EQ(read("out/tool"), "new");
    EXPECT_EQ(mode("out/tool"), 0751u); // the replaced file's bits, execute included
    // Attribute 0x21 includes the DOS read-only bit 0x01, so every write bit must be cleared.
    EXPECT_EQ(mode("out/ro.txt") & 0222, 0u);
}

TEST_F(Extract, OverwriteModes) {
    write("src/f.txt", "archive");
    sh("cd src && zip -q ../a.zip f.txt");
    const auto entryTime = fs::last_write_time(dir / "src/f.txt");
    const struct {
        const char* label;
        TUZOverwriteMode mode;
        // Shifting the existing file's time by five hours either way settles ifNewer and ifOlder
        // without depending on the two-second DOS time steps.
        int shiftHours; // the existing file's time relative to the entry's
        std::function<void(TUnZip&)> handler;
        const char* result;
    } cases[] = {
        {"always", TUZOverwriteMode::Always, 0, {}, "archive"},
        {"never", TUZOverwriteMode::Never, 0, {}, "existing"},
        {"if newer, file older", TUZOverwriteMode::ifNewer, -5, {}, "archive"},
        {"if newer, file newer", TUZOverwriteMode::ifNewer, 5, {}, "existing"},
        {"if older, file older", TUZOverwriteMode::ifOlder, -5, {}, "existing"},
        {"if older, file newer", TUZOverwriteMode::ifOlder, 5, {}, "archive"},
        {"prompt, no handler answers no", TUZOverwriteMode::Prompt, 0, {}, "existing"},
        {"prompt, handler renames", TUZOverwriteMode::Prompt, 0,
         [this](TUnZip& u) {
             // Answering yes while naming another path writes the entry there, so out/f.txt keeps
             // "existing" and the archive copy is checked after the loop.
             u.OnPromptForOverwrite = [this](TUnZip*, bool& yes, int, std::string& name) {
                 yes = true;
                 name = path("out/renamed/f.txt");
             };
         },
         "existing"},
        {"prompt, handler says yes", TUZOverwriteMode::Prompt, 0,
         [](TUnZip& u) {
             u.OnPromptForOverwrite = [](TUnZip*, bool& yes, int, std::string&) { yes = true; };
         },
         "archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        messages.clear();
        // Each case starts from the same existing file and a time set relative to the entry's.
        write("out/f.txt", "existing");
        fs::last_write_time(dir / "out/f.txt", entryTime + std::chrono::hours(c.shiftHours));
        extract("a.zip", [&](TUnZip& u) {
            u.OverwriteMode = c.mode;
            if (c.handler)
                c.handler(u);
        });
        EXPECT_EQ(read("out/f.txt"), c.result);
    }
    EXPECT_EQ(read("out/renamed/f.txt"), "archive");
    messages.clear();
    write("out/f.txt", "existing");
    // Without a handler the prompt ends in message 196 and the answer is no, as the earlier case
    // shows.
    extract("a.zip", [](TUnZip& u) { u.OverwriteMode = TUZOverwriteMode::Prompt; });
    EXPECT_EQ(messages, (std::vector<std::string>{"196 Replace existing file f.txt?"}));
}

TEST_F(Extract, ImpossibleDateWithDateComparisonEndsTheRun) {
    write("src/f.txt", "archive");
    sh("cd src && zip -q ../a.zip f.txt");
    // 30 February 2020, in the local header and the central record.
    patch("a.zip", [](std::string& d) {
        // DOS date packing: (2020 - 1980) << 9 is 20480, month 2 << 5 adds 64, day 30 adds 30,
        // giving 20574.
        const uint16_t date = (2020 - 1980) << 9 | 2 << 5 | 30;
        for (const char* sig : {"PK\x03\x04", "PK\x01\x02"}) {
            // The third signature byte tells the local header (date at 12) from the central record
            // (date at 14); only the first record of each kind is patched.
            const size_t at = d.find(std::string(sig, 4)) + (sig[2] == 3 ? 12 : 14);
            d[at] = static_cast<char>(date & 0xFF);
            d[at + 1] = static_cast<char>(date >> 8);
        }
    });
    write("out/f.txt", "existing");
    TUnZip u;
    setUpdaterSettings(u, "a.zip");
    u.OverwriteMode = TUZOverwriteMode::ifNewer;
    // Only a date comparison needs to convert the entry's date, so ifNewer turns the impossible
    // date into an exception before the target is touched.
    EXPECT_RAISES(u.ExtractFiles(), EConvertError, "Invalid argument to date encode");
    EXPECT_EQ(read("out/f.txt"), "existing");
}

TEST_F(Extract, DataErrorsEndTheRunAndKeepOldFiles) {
    write("src/1.txt", "first");
    std::string big;
    // Digits from a repeating sequence give a long, compressible entry so its compressed data is
    // big enough to damage.
    for (int i = 0; i < 100000; ++i)
        big += std::to_string(i * 31 % 977);
    write("src/2.txt", big);
    write("src/3.txt", "third");
    // The copy is taken before any patch, so the two files get different damage.
    sh("cd src && zip -q ../a.zip 1.txt 2.txt 3.txt && cp ../a.zip ../corrupt.zip");
    // The directory gives the second entry a compressed size past the end of the file.
    py(R"PY(
d = bytearray(open('a.zip','rb').read())
p = d.find(b'PK\x01\x02'); p = d.find(b'PK\x01\x02', p + 4)
d[p+20:p+24] = struct.pack('<I', 10**8)
open('a.zip','wb').write(d)
d = bytearray(open('corrupt.zip','rb').read())
p = d.find(b'PK\x03\x04', 10) + 30 + 5
d[p:p+200] = bytes((x * 37) & 0xff for x in range(200))
open('corrupt.zip','wb').write(d)
)PY");
    write("out/2.txt", "old two");
    int completed = -1;
    TUnZip u;
    setUpdaterSettings(u, "a.zip");
    u.OnUnZipComplete = [&](TUnZip*, int n) { completed = n; };
    // The first entry finishes, which the completion count reports as 1; reading past the end on
    // the second ends the run before the third.
    EXPECT_RAISES(u.ExtractFiles(), EFatalUnzipError, "Premature end of file reached");
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(read("out/1.txt"), "first");
    EXPECT_EQ(read("out/2.txt"), "old two");
    EXPECT_FALSE(exists("out/3.txt"));

    TUnZip v;
    setUpdaterSettings(v, "corrupt.zip");
    // Scrambled deflate data raises a decompression error, not a CRC report, and again leaves
    // 2.txt as it was.
    EXPECT_RAISES(v.ExtractFiles(), EZCompressionError, "error");
    EXPECT_EQ(read("out/2.txt"), "old two");
    EXPECT_EQ(listOut(), (std::vector<std::string>{"1.txt", "2.txt"}));
}

TEST_F(Extract, NamesInUtf8AndUnicodePathExtra) {
    write("src/caf\xC3\xA9.txt", "utf8");
    sh("cd src && zip -q ../a.zip caf\xC3\xA9.txt"); // Info-ZIP sets the UTF-8 flag or the extra
    // A name stored in code page 437 without the UTF-8 flag (0x8B is i-diaeresis there).
    py("z = zipfile.ZipFile('b.zip', 'w'); z.writestr('naXve.txt', 'oem'); z.close()\n"
       "d = open('b.zip','rb').read().replace(b'naXve', b'na\\x8bve'); open('b.zip','wb').write(d)");
    EXPECT_EQ(extract("a.zip"), 1);
    EXPECT_EQ(read("out/caf\xC3\xA9.txt"), "utf8");
    EXPECT_EQ(extract("b.zip"), 1);
    // The code page 437 name comes out as UTF-8 on disk.
    EXPECT_EQ(read("out/na\xC3\xAFve.txt"), "oem");
}

TEST_F(Extract, NamesInForeignCodePagesAndColonsAreFiles) {
    // GBK and Shift-JIS bytes without the UTF-8 flag: neither UTF-8 nor a clean code page 437 round
    // trip. Each must still be a file, extracted under its code page 437 reading, and counted.
    py("z = zipfile.ZipFile('a.zip', 'w')\n"
       "for n in ('GGGG.txt', 'SSSS.txt', 'dir/123456789:;<=>?@'): z.writestr(n, n[:4].lower())\n"
       "z.close()\n"
       "d = open('a.zip','rb').read().replace(b'GGGG', b'\\xd6\\xd0\\xce\\xc4')\n"
       "d = d.replace(b'SSSS', b'\\x93\\xfa\\x95\\xb6'); open('a.zip','wb').write(d)");
    for (bool recreate : {false, true}) {
        SCOPED_TRACE(recreate ? "folders recreated" : "folders dropped");
        fs::remove_all(dir / "out");
        // Colons and other punctuation in a name are kept as a plain file, and the entry still
        // counts, in both folder modes.
        EXPECT_EQ(extract("a.zip", [&](TUnZip& u) { u.RecreateDirs = recreate; }), 3);
        const std::string colon = recreate ? "out/dir/123456789:;<=>?@" : "out/123456789:;<=>?@";
        // Each entry holds the first four characters of its name in lower case, so this file's
        // content is "dir/".
        EXPECT_EQ(read(colon), "dir/");
        EXPECT_EQ(read("out/\u2553\u2568\u256C\u2500.txt"), "gggg");
        EXPECT_EQ(read("out/\u00F4\u00B7\u00F2\u2562.txt"), "ssss");
    }
}

} // namespace

namespace {

TEST_F(Extract, ModificationTimeFromTheArchive) {
    write("src/t.txt", "t");
    // -X leaves out zip's extra time fields, so the DOS time alone must carry the time; 08 seconds
    // is even, which the two-second steps can hold exactly.
    sh("touch -d '2021-03-04 05:06:08' src/t.txt && cd src && zip -q -X ../a.zip t.txt");
    EXPECT_EQ(extract("a.zip"), 1);
    struct stat a {
    }, b{};
    ::stat(path("src/t.txt").c_str(), &a);
    ::stat(path("out/t.txt").c_str(), &b);
    // Whole seconds are compared, which matters because the DOS time stores no fraction.
    EXPECT_EQ(b.st_mtime, a.st_mtime); // even seconds survive the DOS time's 2-second steps
}

} // namespace
