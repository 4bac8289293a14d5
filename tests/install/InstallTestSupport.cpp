/*
 * Helpers the install tests use to set up and inspect folders. They write and read whole files in
 * binary, map a tree's entries to content and mode for before-and-after comparisons, and build the
 * expected head of a backup journal. They also run shell command lines, with shellQuote to embed
 * paths in them. Failing to write or stat throws std::runtime_error, while reading a missing file
 * gives an empty string.
 */
#include "InstallTestSupport.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace installtest {

void writeFile(const fs::path& file, const std::string& bytes, mode_t mode) {
    {
        // The stream lives in its own block so the file is closed before chmod sets its mode.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
        // Checked after writing, so failing to open or to write both throw.
        if (!out)
            throw std::runtime_error("cannot write " + file.string());
    }
    ::chmod(file.c_str(), mode);
}

std::string journalHead(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + folder.string());
    // The second line carries the folder's device and inode from stat, so the expected journal
    // head matches only that very folder.
    return "patchwell-backup-journal 1\nF " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) +
           "\n";
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Snapshot snapshot(const fs::path& folder) {
    Snapshot result;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        // lstat rather than stat, so a link is recorded as a link and its target is not read.
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        const std::string name = fs::relative(it->path(), folder).generic_string();
        // Permission bits in decimal: mode 0644 becomes "420", and 0755 becomes "493".
        const std::string mode = std::to_string(st.st_mode & 07777);
        if (S_ISLNK(st.st_mode))
            result[name] = "<link>";
        else if (S_ISDIR(st.st_mode))
            result[name] = "<dir>|" + mode;
        else
            result[name] = readFile(it->path()) + "|" + mode;
    }
    return result;
}

int run(const std::string& commandLine) {
    const int status = std::system(commandLine.c_str());
    // A command ended by a signal gives -1, so it cannot be mistaken for an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps the text in single quotes, inside which the shell expands nothing.
std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
        // 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace installtest
