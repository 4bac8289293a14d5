/*
 * Turns the process arguments into the program's settings. ArgumentsFromArgv drops quotes and
 * empty elements. ParseArguments demands exactly four arguments and splits the executable path.
 * ApplyProgramArgs then copies the result into the program-wide values. PackageUrl is defined here
 * but none of these functions sets it.
 */
#include "CommandLine.h"

#include "MiscRefs.h"

std::string DescriptorUrl;
std::string AppFolder;
std::string AppFileName;
uint8_t AutoStart = 0;
uint8_t RestartApp = 0;
std::string PackageUrl;

std::vector<std::string> ArgumentsFromArgv(int argc, const char* const* argv) {
    std::vector<std::string> result;
    for (int i = 1; i < argc; ++i) {
        std::string arg;
        // Each double quote anywhere in an element is dropped, not only surrounding ones: a"b
        // becomes ab.
        for (const char* p = argv[i]; *p; ++p) {
            if (*p != '"')
                arg += *p;
        }
        if (!arg.empty())
            result.push_back(std::move(arg));
    }
    return result;
}

void SplitAppPath(const std::string& path, std::string& folder, std::string& fileName) {
    // On Linux "/" alone separates folders; ":" and "\\" are ordinary characters of a file name.
    auto pos = path.find_last_of('/');
    if (pos == std::string::npos) {
        folder.clear();
        fileName = path;
    } else {
        // For example, "/opt/app/run" gives folder "/opt/app/" and file name "run"; plain "run"
        // gives an empty folder.
        folder = path.substr(0, pos + 1);
        fileName = path.substr(pos + 1);
    }
}

std::optional<TProgramArgs> ParseArguments(const std::vector<std::string>& args) {
    if (args.size() != 4)
        return std::nullopt;
    TProgramArgs result;
    result.DescriptorUrl = args[0];
    SplitAppPath(args[1], result.AppFolder, result.AppFileName);
    auto autoStart = TryTextToInteger(args[2]);
    if (!autoStart)
        return std::nullopt;
    // Only the low 8 bits count: 257 gives 1 (on), 256 gives 0 (off), and -1 gives 255.
    result.AutoStart = static_cast<uint8_t>(static_cast<uint32_t>(*autoStart) & 0xFFu);
    auto restart = TryTextToInteger(args[3]);
    if (!restart)
        return std::nullopt;
    result.RestartApp = static_cast<uint8_t>(static_cast<uint32_t>(*restart) & 0xFFu);
    return result;
}

void ApplyProgramArgs(const TProgramArgs& args) {
    DescriptorUrl = args.DescriptorUrl;
    AppFolder = args.AppFolder;
    AppFileName = args.AppFileName;
    AutoStart = args.AutoStart;
    RestartApp = args.RestartApp;
}
