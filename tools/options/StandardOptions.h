// The options every command-line tool answers alike, when they stand first on its command line:
// --help (or -h) prints the tool's usage, --version its name and the release's version, both on
// standard output.
#pragma once

// True when argv[1] is one of them and it has been answered: the tool then ends with status 0.
bool AnswerStandardOption(int argc, char** argv, const char* Program, const char* Usage);
