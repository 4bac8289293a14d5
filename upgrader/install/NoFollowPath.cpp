/*
 * Walks and removes paths below a folder descriptor one name at a time through the *at system
 * calls, never passing through a symbolic link. OpenParentAt chains OpenFolderAt calls, each
 * relative to the descriptor the previous one opened, and returns the last folder with the final
 * name for the caller's own *at call. RemoveTreeAt recurses through NamesIn and OpenFolderAt and
 * removes each entry relative to its parent's descriptor.
 */
#include "NoFollowPath.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nofollow {

posixio::UniqueFd OpenFolderAt(int dirFd, const std::string& name) {
    int fd;
    // Retried while a signal interrupts the call, so EINTR never reaches callers as a failure.
    do
        fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return posixio::UniqueFd(fd);
}

ParentAt OpenParentAt(int dirFd, const std::string& relative) {
    ParentAt result;
    size_t start = 0;
    posixio::UniqueFd current;
    // at starts as the caller's dirFd, which is never closed here; after the first folder it is
    // the descriptor that current owns.
    int at = dirFd;
    for (;;) {
        const size_t slash = relative.find('/', start);
        if (slash == std::string::npos)
            break;
        const std::string part = relative.substr(start, slash - start);
        start = slash + 1;
        // Empty parts from "a//b" or a leading '/' are skipped, so "/x" resolves to dirFd itself
        // with name "x".
        if (part.empty())
            continue;
        posixio::UniqueFd next = OpenFolderAt(at, part);
        if (!next) {
            // O_NOFOLLOW on a link gives ELOOP; O_DIRECTORY on a file ENOTDIR.
            result.error = errno;
            return result;
        }
        current = std::move(next);
        at = current.get();
    }
    // No folder part, as in "file.txt": the parent is dirFd itself, duplicated so that result.fd
    // owns a descriptor of its own.
    if (!current) {
        current.reset(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
        if (!current) {
            result.error = errno;
            return result;
        }
    }
    result.fd = std::move(current);
    // For "a/b/c" this is "c"; a trailing slash leaves it empty.
    result.name = relative.substr(start);
    return result;
}

std::vector<std::string> NamesIn(int dirFd) {
    std::vector<std::string> names;
    // closedir closes the descriptor fdopendir was given, so a duplicate keeps the caller's dirFd
    // open; the duplicate shares dirFd's read position, hence the rewinddir.
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool RemoveTreeAt(int dirFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT;
    bool all = true;
    // When sub can't be opened its contents stay, the AT_REMOVEDIR below fails and the result is
    // false.
    if (const posixio::UniqueFd sub = OpenFolderAt(dirFd, name)) {
        for (const auto& inner : NamesIn(sub.get()))
            all = RemoveTreeAt(sub.get(), inner) && all;
    }
    return ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 && all;
}

} // namespace nofollow
