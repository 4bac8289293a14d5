// Where an entry is written: the target folder formed from DestDir, the stored folder and
// RelativePathList, and the check that keeps every target inside the destination folder.
#pragma once

#include <string>
#include <vector>

namespace unzip::detail {

// The folder (ending with '/') an entry with the stored folder storedFolder is written to. Without
// recreateDirs, or for an entry without a folder, that is dest itself; otherwise the stored folder
// (less the first RelativePathList line that prefixes it, ignoring case) below dest. dest is DestDir,
// or "." when that is empty; destDir is DestDir as set.
std::string TargetFolder(const std::string& dest, const std::string& destDir, bool recreateDirs,
                         const std::string& storedFolder, const std::vector<std::string>& relativePathList);

// Why path may not be written as an entry below dest ("path lies outside the destination folder",
// "a symbolic link lies in the path", ...), or empty when it may. A file entry also needs a usable last
// component; a folder entry may be dest itself.
std::string WhyNotInside(const std::string& dest, const std::string& path, bool isDirectory);

} // namespace unzip::detail
