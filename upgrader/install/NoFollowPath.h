// Paths below a folder, reached from the folder's descriptor one part at a time without following a
// symbolic link: what the update's safety net uses for every step of a restore, so that a link
// planted in the folder (or a path in a planted journal) can't lead it anywhere else.
#pragma once

#include "PosixIo.h"

#include <string>
#include <vector>

namespace nofollow {

// The folder that holds the last part of `relative` ('/'-separated ordinary names) below dirFd, and
// that last part. On failure fd is invalid and error says why: ENOENT a part is missing, ELOOP a part
// is a symbolic link, ENOTDIR a part is a file.
struct ParentAt {
    posixio::UniqueFd fd;
    std::string name;
    int error = 0;
};
ParentAt OpenParentAt(int dirFd, const std::string& relative);

// A folder directly in dirFd, opened without following a link (invalid with errno set otherwise).
posixio::UniqueFd OpenFolderAt(int dirFd, const std::string& name);

// The names in a folder (not "." and ".."); empty when it can't be read.
std::vector<std::string> NamesIn(int dirFd);

// Removes name from dirFd, a folder with everything in it; links are removed, never followed.
// Best effort: false when anything stayed.
bool RemoveTreeAt(int dirFd, const std::string& name);

} // namespace nofollow
