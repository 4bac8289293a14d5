/*
 * Answers --help or -h with the usage text and --version with the program name and
 * ONDEXA_PROJECT_VERSION, looking only at argv[1]; anything else returns false.
 */
#include "StandardOptions.h"

#include <cstdio>
#include <cstring>

bool AnswerStandardOption(int argc, char** argv, const char* Program, const char* Usage) {
    if (argc < 2)
        return false;
    const char* option = argv[1];
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
        std::fputs(Usage, stdout);
        return true;
    }
    if (std::strcmp(option, "--version") == 0) {
        std::printf("%s %s\n", Program, ONDEXA_PROJECT_VERSION);
        return true;
    }
    return false;
}
