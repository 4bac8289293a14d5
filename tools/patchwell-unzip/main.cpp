// patchwell-unzip: runs the extraction component over an archive with the updater's settings.
//   patchwell-unzip [--password P] [--recreate-dirs] [--overwrite MODE] [--progress] ARCHIVE DESTDIR
// Prints the number of extracted entries on stdout, each skipped entry with its reason on stderr;
// an exception prints "<ExceptionClass>: <message>" on stderr and exits with 1.
#include "Exceptions.h"
#include "StandardOptions.h"
#include "UnZip.h"

#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// The same text is printed by usage() on a bad command line and is passed to AnswerStandardOption
// at startup.
const char* const kUsage =
    "usage: patchwell-unzip [--password P] [--recreate-dirs] "
    "[--overwrite always|never|prompt|ifnewer|ifolder] [--progress] ARCHIVE DESTDIR\n"
    "\n"
    "Extracts every entry of ARCHIVE into DESTDIR as Patchwell does, prints the number extracted and\n"
    "each skipped entry with its reason (on stderr).\n"
    "  --password P      password of encrypted entries\n"
    "  --recreate-dirs   recreate the archive's folders (by default every file lands in DESTDIR)\n"
    "  --overwrite MODE  what to do with an existing file (default always)\n"
    "  --progress        report the total percentage done on stderr\n";

// Returns 2 so a caller can tell a command-line mistake from a failed extraction, which exits with
// 1.
int usage() {
    std::cerr << kUsage;
    return 2;
}

// Only the five lowercase names are accepted: "Always" or "newer" returns false and leaves mode
// untouched, and main answers that with the usage text.
bool parseMode(const std::string& s, TUZOverwriteMode& mode) {
    if (s == "always")
        mode = TUZOverwriteMode::Always;
    else if (s == "never")
        mode = TUZOverwriteMode::Never;
    else if (s == "prompt")
        mode = TUZOverwriteMode::Prompt;
    else if (s == "ifnewer")
        mode = TUZOverwriteMode::ifNewer;
    else if (s == "ifolder")
        mode = TUZOverwriteMode::ifOlder;
    else
        return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // When AnswerStandardOption returns true, the program ends with 0 before any other argument is
    // looked at.
    if (AnswerStandardOption(argc, argv, "patchwell-unzip", kUsage))
        return 0;
    TUnZip unzip;
    // The defaults are set before the loop so that each flag can only override them: every entry,
    // files flattened into DESTDIR, attributes kept, existing files overwritten.
    unzip.DoAll = true;
    unzip.RecreateDirs = false;
    unzip.RetainAttributes = true;
    unzip.OverwriteMode = TUZOverwriteMode::Always;
    bool progress = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A "--password" or "--overwrite" with no word after it fails the `i + 1 < argc` test and
        // falls through to the dash branch, so it ends in the usage text.
        if (arg == "--password" && i + 1 < argc) {
            unzip.Password = argv[++i];
        } else if (arg == "--recreate-dirs") {
            unzip.RecreateDirs = true;
        } else if (arg == "--overwrite" && i + 1 < argc) {
            TUZOverwriteMode mode;
            if (!parseMode(argv[++i], mode))
                return usage();
            unzip.OverwriteMode = mode;
        } else if (arg == "--progress") {
            progress = true;
        } else if (arg == "--") {
            // Every word after "--" is positional, even one that starts with a dash.
            for (++i; i < argc; ++i)
                positional.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage();
        } else {
            positional.push_back(arg);
        }
    }
    // Exactly two positional words are needed, the archive and the destination; one or three print
    // the usage.
    if (positional.size() != 2)
        return usage();

    // Message boxes become lines on stderr; a Yes/No question reads the answer from stdin.
    UnZipMessageBoxHook = [](const std::string& text, const std::string& caption, unsigned flags) {
        // The low four bits of flags pick the button set; only a Yes/No box waits for input, and
        // any other box is answered with Ok at once.
        const bool yesNo = (flags & 0xF) == mb::YesNo;
        std::cerr << caption << ": " << text << (yesNo ? " [y/N] " : "\n") << std::flush;
        if (!yesNo)
            return mb::IdOk;
        std::string answer;
        // End of input or a read error counts as an empty answer, which is No.
        if (!std::getline(std::cin, answer))
            answer.clear();
        // When stdin is not a terminal, no newline was echoed after the prompt, so one is written
        // to keep the next stderr line apart.
        if (!isatty(STDIN_FILENO))
            std::cerr << '\n';
        // Only an answer whose first character is y or Y is Yes: "yes" and "Y" say Yes, while ""
        // and " y" say No.
        return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y') ? mb::IdYes : mb::IdNo;
    };
    unzip.OnSkipReason = [](TUnZip*, const std::string& name, const std::string& reason) {
        std::cerr << "skipped: " << name << ": " << reason << '\n';
    };
    // This handler does nothing; the skip messages come from OnSkipReason above.
    unzip.OnSkippingFile = [](TUnZip*, TSkipReason, const std::string&, int, bool&) {};
    if (progress) {
        // last starts at -1 so the first report prints even at 0%, and the lambda keeps its own
        // mutable copy; the percentages 0, 0, 5, 5, 10 print three lines.
        int last = -1;
        unzip.OnTotalPercentDone = [last](TUnZip*, int percent) mutable {
            if (percent != last)
                std::cerr << "progress: " << percent << "%\n";
            last = percent;
        };
    }
    try {
        unzip.ZipName = positional[0];
        unzip.DestDir = positional[1];
        // DestDir and RootDir are both set to the destination directory.
        unzip.RootDir = positional[1];
        const int32_t count = unzip.ExtractFiles();
        // Only the count goes to stdout, so a script can read it apart from the skip and progress
        // lines on stderr.
        std::cout << count << '\n';
        return 0;
    } catch (const Exception& e) {
        // A library Exception shows its own class name, while any other std::exception is labelled
        // "Exception"; both end with status 1.
        std::cerr << e.ClassName() << ": " << e.Message << '\n';
    } catch (const std::exception& e) {
        std::cerr << "Exception: " << e.what() << '\n';
    }
    return 1;
}
