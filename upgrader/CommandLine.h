// Patchwell's command line: DESCRIPTOR_URL APP_EXECUTABLE AUTOSTART RESTART, and the program-wide
// values taken from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Program-wide values, set once by the program entry and read by the update procedure.
extern std::string DescriptorUrl;
extern std::string AppFolder;   // up to and including the last separator, or empty
extern std::string AppFileName; // the rest of the executable's path
extern uint8_t AutoStart;       // non-zero: start the update without waiting for the user
extern uint8_t RestartApp;      // non-zero: start the application again after a successful update
extern std::string PackageUrl;  // from the descriptor's first line

struct TProgramArgs {
    std::string DescriptorUrl, AppFolder, AppFileName;
    uint8_t AutoStart = 0, RestartApp = 0;
};

// The arguments as the program counts them, from a POSIX argv (without the program name).
// On Linux the caller's shell has already split the command line and removed its quotes, so an
// element holding blanks is one argument, as a double-quoted stretch is. What remains of the quoting
// rules applies per element: double quotes are never part of an argument, and an element that is
// empty once they are gone is skipped, as an empty pair of quotes between arguments is.
std::vector<std::string> ArgumentsFromArgv(int argc, const char* const* argv);

// Splits an executable's path at its last "/" (the separator stays with the folder); ":" and "\" are
// ordinary characters of a Linux file name.
void SplitAppPath(const std::string& path, std::string& folder, std::string& fileName);

// The program's settings, or nothing when the program must end at once: not exactly four
// arguments, or a third or fourth argument that is not an integer. A switch is on when the low 8
// bits of its value are not all zero (1 on; 0 and 256 off).
std::optional<TProgramArgs> ParseArguments(const std::vector<std::string>& args);

// Stores parsed settings into the program-wide values.
void ApplyProgramArgs(const TProgramArgs& args);
