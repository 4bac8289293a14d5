// vdftool's analysis commands (psd, filter, peaks) over the analysis library.
#pragma once

#include <string>
#include <vector>

// The usage lines of the three commands, for vdftool's help.
extern const char* const AnalysisUsage;
// Runs `command` with the words after it and returns the exit status; false in `known` when the
// command is not one of them. Malformed arguments raise EConvertError with a message saying which.
int RunAnalysisCommand(const std::string& command, const std::vector<std::string>& args, bool& known);
