/*
 * Builds small Windows executables from generated resource scripts with the MinGW tools, then
 * reads their version strings with ReadFileVersionInfo. The ten string fields are compared as one
 * array in a fixed order. Fields are prefilled with a marker, which tells a field the reader left
 * alone from one it cleared. Other cases cover truncated copies, files that are not executables,
 * the test binary's own ELF version section, and the raw fixed-info root value reached through
 * FindVersionBlock and QueryValue.
 */
#include "ByteSource.h"
#include "ExecutableVersionBlock.h"
#include "MiscRefs.h"
#include "VersionInfoBlock.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Fields = std::array<std::string, 10>;

// The order here sets the order of every Fields array in this file, so Comments always comes last.
Fields fieldsOf(const TFileVersionInfo& i) {
    return {i.CompanyName,     i.FileDescription,  i.FileVersion, i.InternalName,   i.LegalCopyright,
            i.LegalTrademarks, i.OriginalFilename, i.ProductName, i.ProductVersion, i.Comments};
}

// Aggregate initialisation fills every member in declaration order, so all ten strings get the
// same value.
TFileVersionInfo filled(const std::string& value) {
    return {value, value, value, value, value, value, value, value, value, value};
}

// The reader works on a copy of the caller's prefill, so any field it does not write keeps that
// value.
Fields readFields(const fs::path& file, const TFileVersionInfo& before = {}) {
    TFileVersionInfo info = before;
    ReadFileVersionInfo(file.string(), info);
    return fieldsOf(info);
}

class TempDir {
public:
    // mkdtemp replaces the XXXXXX in place inside the pattern's buffer and returns that buffer,
    // which becomes the directory path.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "verinfo-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Builds a Windows executable holding the resources of rcText with the MinGW resource compiler and
// linker (the host's cpp stands in for the MinGW preprocessor, which windres only uses for #include).
// The 32-bit form is the same image converted by objcopy, as no i386 linker script is packaged.
fs::path buildPe(const TempDir& dir, const std::string& name, const std::string& rcText, bool pe32 = false) {
    // The script, the object file and the executable share the base name, so each call needs a
    // distinct name to avoid overwriting another case's files.
    const fs::path rc = dir.path / (name + ".rc"), obj = dir.path / (name + ".o"),
                   exe = dir.path / (name + ".exe");
    writeFile(rc, rcText);
    std::vector<std::string> commands = {
        "x86_64-w64-mingw32-windres --preprocessor=cpp -O coff -i '" + rc.string() + "' -o '" + obj.string() +
            "'",
        "x86_64-w64-mingw32-ld '" + obj.string() + "' -o '" + exe.string() + "' 2>/dev/null",
    };
    if (pe32)
        commands.push_back("x86_64-w64-mingw32-objcopy -O pei-i386 '" + exe.string() + "'");
    for (const std::string& command : commands)
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return exe;
}

// Inside the raw string the \xe9 escape reaches the .rc file untouched, and the resource compiler
// interprets it; the expected result is in kFullFields.
const char* const kFullStrings = R"(
      VALUE "CompanyName", "Ondexa Inc."
      VALUE "FileDescription", "Caf\xe9 updater"
      VALUE "FileVersion", "1.2.3.4"
      VALUE "InternalName", "patch"
      VALUE "LegalCopyright", "(c) 2026"
      VALUE "LegalTrademarks", "TM"
      VALUE "OriginalFilename", "patch.exe"
      VALUE "ProductName", "Patch"
      VALUE "ProductVersion", "100"
)";

// FILEVERSION 1,2,3,4 and PRODUCTVERSION 1,0,0,0 are the values that FixedInfoIsTheRootValue
// decodes. An empty translation leaves out the whole VarFileInfo block.
std::string versionRc(const std::string& tables, const std::string& translation) {
    std::string rc =
        "1 VERSIONINFO\nFILEVERSION 1,2,3,4\nPRODUCTVERSION 1,0,0,0\nBEGIN\n  BLOCK \"StringFileInfo\"\n  "
        "BEGIN\n" +
        tables + "  END\n";
    if (!translation.empty())
        rc += "  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", " + translation + "\n  END\n";
    return rc + "END\n";
}

std::string table(const std::string& name, const std::string& values) {
    return "    BLOCK \"" + name + "\"\n    BEGIN\n" + values + "    END\n";
}

// Comments is "kept" because kFullStrings has no Comments value and the readers prefill every
// field with "kept".
const Fields kFullFields = {"Ondexa Inc.", "Café updater", "1.2.3.4", "patch", "(c) 2026",
                            "TM",          "patch.exe",    "Patch",   "100",   "kept"};

TEST(ReadFileVersionInfo, WindowsExecutables) {
    TempDir dir;
    const Fields kept = fieldsOf(filled("kept"));
    struct Case {
        const char* name;
        std::string rc;
        bool pe32;
        Fields expected;
    } cases[] = {
        // Translation 0x0804 / 936 is looked up as "080403a8"; the table is named in upper case, and
        // Comments is absent so it keeps the caller's value.
        {"upper-case table, 080403a8", versionRc(table("080403A8", kFullStrings), "0x804, 936"), false,
         kFullFields},
        {"32-bit executable", versionRc(table("080403a8", kFullStrings), "0x804, 936"), true, kFullFields},
        // Only the first translation entry counts.
        {"first translation wins",
         versionRc(table("040904b0", "VALUE \"CompanyName\", \"US\"\n") +
                       table("080403a8", "VALUE \"CompanyName\", \"CN\"\n"),
                   "0x409, 1200, 0x804, 936"),
         false,
         {"US", "kept", "kept", "kept", "kept", "kept", "kept", "kept", "kept", "kept"}},
        // Without a translation entry no table is addressed: every field keeps its value.
        {"no translation", versionRc(table("040904b0", kFullStrings), ""), false, kept},
        // A resource file without a version block: all ten fields are cleared.
        {"no version resource", "1 RCDATA { \"payload\" }\n", false, Fields{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index in the array (pe0, pe1, ...) gives each case its own files in the
        // shared directory.
        const fs::path exe = buildPe(dir, std::string("pe") + std::to_string(&c - cases), c.rc, c.pe32);
        EXPECT_EQ(readFields(exe, filled("kept")), c.expected);
    }
}

// Cuts the built file every 7 bytes, from an empty file up, and reads each cut. A field may come
// back shorter or empty, but it must never hold text that is not the start of the full file's
// value.
TEST(ReadFileVersionInfo, TruncatedExecutableNeverYieldsForeignText) {
    TempDir dir;
    const fs::path exe = buildPe(dir, "full", versionRc(table("080403a8", kFullStrings), "0x804, 936"));
    std::ifstream in(exe, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The check needs a file large enough for the cut loop to cross the resource data.
    ASSERT_GT(bytes.size(), 1000u);
    const Fields full = readFields(exe);
    const fs::path cut = dir.path / "cut.exe";
    for (size_t length = 0; length < bytes.size(); length += 7) {
        writeFile(cut, bytes.substr(0, length));
        const Fields got = readFields(cut);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(full[i].rfind(got[i], 0), 0u) << "cut at " << length << ": " << got[i];
    }
}

// Tests four inputs that hold no block: a missing path, a text file that merely starts with MZ, a
// directory, and an ELF copy without its version section. Each must clear all ten fields, even
// though they were prefilled with "old".
TEST(ReadFileVersionInfo, FilesWithoutBlockClearEveryField) {
    TempDir dir;
    writeFile(dir.path / "text.exe", "MZ but not really an executable");
    // Our own executable with its version section removed is an ELF file without a block.
    const fs::path stripped = dir.path / "stripped";
    // Writes a copy of the running test binary with the .version_info section removed.
    const std::string objcopy =
        "objcopy --remove-section .version_info /proc/self/exe '" + stripped.string() + "'";
    ASSERT_EQ(std::system(objcopy.c_str()), 0);
    for (const fs::path& p : {dir.path / "missing.exe", dir.path / "text.exe", dir.path, stripped}) {
        SCOPED_TRACE(p.string());
        EXPECT_EQ(readFields(p, filled("old")), Fields{});
    }
}

TEST(ReadFileVersionInfo, OwnExecutableCarriesBuildStrings) {
    // The strings this test binary's build embeds (tests/common/CMakeLists.txt).
    const Fields expected = {
        "Ondexa Inc.", "Helper tests", "1.0.0.0",        "common_tests", "© 2026 Ondexa Inc.",
        "Ondexa™",     "common_tests", "Ondexa Helpers", "100",          "Ünïcode \"quoted\" ; @a@"};
    // The running binary is read through /proc/self/exe, so this exercises the ELF section path
    // rather than a PE resource.
    EXPECT_EQ(readFields("/proc/self/exe", filled("old")), expected);
}

TEST(VersionBlock, FixedInfoIsTheRootValue) {
    TempDir dir;
    const fs::path pe = buildPe(dir, "fixed", versionRc(table("040904b0", kFullStrings), "0x409, 1200"));
    const struct {
        fs::path file;
        uint32_t fileMs, fileLs, productMs, productLs;
    } cases[] = {
        {pe, 0x00010002, 0x00030004, 0x00010000, 0},      // FILEVERSION 1,2,3,4 / PRODUCTVERSION 1,0,0,0
        {"/proc/self/exe", 0x00010000, 0, 100u << 16, 0}, // "1.0.0.0" / "100" from the build
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        const FileByteSource source(c.file.string());
        const auto block = versioninfo::FindVersionBlock(source);
        ASSERT_TRUE(block.has_value());
        // The query "\\" addresses the root value, which must be the 52-byte fixed-info structure.
        const auto fixed = versioninfo::QueryValue(*block, "\\");
        ASSERT_TRUE(fixed.has_value());
        ASSERT_EQ(fixed->size(), 52u);
        // Assembles the little-endian 32-bit word at the given index, whatever the host's byte
        // order.
        auto dword = [&](size_t index) {
            const uint8_t* p = fixed->data() + 4 * index;
            return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        };
        // Word 0 is the fixed-info signature. Word 1 is not checked, and words 2 to 5 hold the
        // file and product versions.
        EXPECT_EQ(dword(0), 0xFEEF04BDu);
        // Each most-significant word packs major << 16 | minor, and each least-significant word
        // packs the last two parts. For example, 1,2,3,4 gives 0x00010002 and 0x00030004.
        EXPECT_EQ(dword(2), c.fileMs);
        EXPECT_EQ(dword(3), c.fileLs);
        EXPECT_EQ(dword(4), c.productMs);
        EXPECT_EQ(dword(5), c.productLs);
    }
}

} // namespace
