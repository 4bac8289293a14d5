// What a release folder holds, in the order it is packed: every file, folder and symbolic link below
// it, each folder's entries sorted by name, a folder before what it holds. The updater's own folder
// (.patchwell at the top) is left out: the packer writes the manifest itself.
#pragma once

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

struct ReleaseItem {
    std::string Relative; // '/'-separated
    std::filesystem::path Full;
    struct stat Stat {};
    std::string LinkTarget; // a link's text
};

// std::runtime_error for anything that is not a file, folder or link, and for a link that is absolute
// or leaves the folder (the updater refuses those).
std::vector<ReleaseItem> ListReleaseFolder(const std::filesystem::path& folder);
