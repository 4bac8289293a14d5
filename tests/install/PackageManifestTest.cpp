// Package manifests: what a well-formed one asks for, exactly what is wrong with a malformed one, and
// the version rule.
#include "PackageManifest.h"

#include "ExpectRaises.h"
#include "InstallTestSupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace installtest;

// Unknown keys such as "comment" are accepted. A manifest with only format 1 gives an empty
// version, flat layout and nothing to remove, and an explicit "flat" also leaves TreeLayout false.
TEST(PackageManifest, ReadsWhatThePackageAsksFor) {
    const TPackageManifest m = ParsePackageManifest(
        R"({ "format": 1, "version": "2.1.0", "layout": "tree", "remove": ["plugins/old.so", "README.old"],
             "comment": "unknown keys are left for later formats" })");
    EXPECT_EQ(m.Version, "2.1.0");
    EXPECT_TRUE(m.TreeLayout);
    EXPECT_EQ(m.Remove, (std::vector<std::string>{"plugins/old.so", "README.old"}));
    const TPackageManifest flat = ParsePackageManifest(R"({"format": 1})");
    EXPECT_EQ(flat.Version, "");
    EXPECT_FALSE(flat.TreeLayout);
    EXPECT_TRUE(flat.Remove.empty());
    EXPECT_FALSE(ParsePackageManifest(R"({"format": 1, "layout": "flat"})").TreeLayout);
}

// Each message is the common prefix plus one exact reason, so the wording is pinned. In the first
// case the JSON parser's own error is passed through; column 31 is just past the 30-character
// input.
TEST(PackageManifest, AMalformedManifestSaysWhatIsWrong) {
    // Remove entries are refused for ".." steps, absolute paths, "." steps, empty text and
    // non-strings. Paths under .patchwell or .patchwell-backup, where the kept manifest and the
    // backup journal live, are refused too.
    const struct {
        const char* json;
        const char* what;
    } cases[] = {
        {R"({"format": 1, "version": "2.0")",
         "parse error at line 1, column 31: syntax error while parsing object - unexpected end of input; "
         "expected '}'"},
        {R"(["format", 1])", "it is not a JSON object"},
        {R"({"version": "1.0"})", "\"format\" is missing"},
        {R"({"format": 2})", "\"format\" 2 is not supported (only 1 is)"},
        {R"({"format": "1"})", "\"format\" \"1\" is not supported (only 1 is)"},
        {R"({"format": 1, "version": "2.x"})", "\"version\" \"2.x\" is not dot-separated numbers"},
        {R"({"format": 1, "version": 2})", "\"version\" 2 is not dot-separated numbers"},
        {R"({"format": 1, "version": "1..2"})", "\"version\" \"1..2\" is not dot-separated numbers"},
        {R"({"format": 1, "layout": "nested"})", "\"layout\" \"nested\" is neither \"tree\" nor \"flat\""},
        {R"({"format": 1, "remove": "old.so"})", "\"remove\" is not a list of paths"},
        {R"({"format": 1, "remove": ["../outside"]})",
         "\"remove\" entry \"../outside\" is not a path inside the application folder"},
        {R"({"format": 1, "remove": ["/etc/passwd"]})",
         "\"remove\" entry \"/etc/passwd\" is not a path inside the application folder"},
        {R"({"format": 1, "remove": ["a/./b"]})",
         "\"remove\" entry \"a/./b\" is not a path inside the application folder"},
        {R"({"format": 1, "remove": [""]})",
         "\"remove\" entry \"\" is not a path inside the application folder"},
        {R"({"format": 1, "remove": [".patchwell/manifest.json"]})",
         "\"remove\" entry \".patchwell/manifest.json\" is not a path inside the application folder"},
        {R"({"format": 1, "remove": [".patchwell-backup/journal"]})",
         "\"remove\" entry \".patchwell-backup/journal\" is not a path inside the application folder"},
        {R"({"format": 1, "remove": [3]})", "\"remove\" entry 3 is not a path inside the application folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_RAISES(ParsePackageManifest(c.json), EPackageManifestError,
                      std::string("The package manifest is not valid: ") + c.what);
    }
}

// Versions compare number by number, not as text: 1.10 is newer than 1.9, and 9 is older than 106.
// 2.0 is not older than 2.0.0, and an empty version on either side is never refused.
TEST(PackageManifest, AnOlderPackageIsRefused) {
    const struct {
        const char* package;
        const char* installed;
        bool refused;
    } cases[] = {
        {"1.0.0", "2.0.0", true}, {"2.0.0", "2.0.0", false}, {"2.0", "2.0.0", false},
        {"2.0.1", "2.0", false},  {"1.10", "1.9", false},    {"1.9", "1.10", true},
        {"", "2.0.0", false},     {"1.0.0", "", false},      {"9", "106", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.package) + " over " + c.installed);
        TPackageManifest m;
        m.Version = c.package;
        // Refused cases must raise EPackageVersionError naming both versions; the others must not
        // throw at all.
        if (c.refused) {
            EXPECT_RAISES(CheckPackageVersion(m, c.installed), EPackageVersionError,
                          std::string("Package version ") + c.package +
                              " is older than the installed version " + c.installed);
        } else {
            EXPECT_NO_THROW(CheckPackageVersion(m, c.installed));
        }
    }
}

// The installed version: the kept manifest, else the executable's version block, else unknown.
TEST(PackageManifest, InstalledVersionComesFromTheKeptManifestElseTheExecutable) {
    ScratchDir dir;
    const std::string folder = dir.path().string() + "/";
    writeFile(dir.path() / "app", "#!/bin/sh\n", 0755);
    // With no kept manifest and a shell script as the executable, no version is found and the
    // result is empty.
    EXPECT_EQ(InstalledVersion(folder, "app"), "");
    fs::create_directories(dir.path() / ".patchwell");
    writeFile(dir.path() / ".patchwell/manifest.json", R"({"format": 1, "version": "2.0.0"})");
    EXPECT_EQ(InstalledVersion(folder, "app"), "2.0.0");
    writeFile(dir.path() / ".patchwell/manifest.json", "damaged");
    // A manifest that does not parse gives an empty version rather than an error; the script has
    // no version to fall back on either.
    EXPECT_EQ(InstalledVersion(folder, "app"), "");
#ifdef PATCHWELL_EXECUTABLE
    // patchwell itself carries a version block with the product version 100.
    fs::copy_file(PATCHWELL_EXECUTABLE, dir.path() / "tool");
    // The damaged manifest is still in place here, so the version must come from the copied
    // executable's version block.
    EXPECT_EQ(InstalledVersion(folder, "tool"), "100");
#endif
}
