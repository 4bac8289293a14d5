// Small file-system helpers shared by the install tests.
#pragma once

#include "ScratchDir.h"

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace installtest {

// The shared scratch folder under its former name, for the tests that still use it.
using TempDir = ::ScratchDir;

void writeFile(const std::filesystem::path& file, const std::string& bytes, mode_t mode = 0644);
std::string readFile(const std::filesystem::path& file);

// Every entry under a folder: files as "bytes|mode", folders as "<dir>|mode", links as "<link>".
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::filesystem::path& folder);

// The first lines of a backup journal written for the folder (header and the folder's identity), as a
// run of that folder writes them.
std::string journalHead(const std::filesystem::path& folder);

// Runs a shell command line; returns its exit status (-1 when it did not exit normally).
int run(const std::string& commandLine);

// Quotes a text for a POSIX shell command line.
std::string shellQuote(const std::string& text);

} // namespace installtest
