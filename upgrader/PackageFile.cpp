/*
 * Keeps the package file for one run. Open takes over a regular file left at the package's name,
 * or CreateFresh makes a new one under a random name beside it and renames it into place. Either
 * way the file is flock-locked, so a second run fails instead of sharing it. A name is unlinked
 * only while StillOurs finds the name and the held descriptor on the same device and inode.
 */
#include "PackageFile.h"

#include "Exceptions.h"
#include "HttpClient.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void CannotCreate(const std::string& path, int error) {
    throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(error));
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name beside `path` that nobody can have prepared: the package's name, ".dl-" and random letters.
std::string PrivateNameBeside(const std::string& path) {
    // 62 characters plus the terminating null, hence sizeof letters - 1; twelve draws make a clash
    // rare, and O_EXCL in CreateFresh catches any.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::random_device device;
    std::string name = path + ".dl-";
    for (int i = 0; i < 12; ++i)
        name += letters[device() % (sizeof letters - 1)];
    return name;
}

} // namespace

std::string TPackageFile::ValidatorPath() const {
    return THttpClient::ValidatorFileFor(m_Path).string();
}

void TPackageFile::Open(bool keepBytes) {
    if (m_Fd && StillOurs()) {
        if (!keepBytes)
            Empty();
        return;
    }
    m_Fd.reset();
    // What stands at the name now. Only a regular file is ever opened: a link, a FIFO or a device is
    // left alone and replaced by the new file's rename.
    struct stat named {};
    if (::lstat(m_Path.c_str(), &named) == 0 && S_ISREG(named.st_mode)) {
        // O_NOFOLLOW refuses a link placed there after lstat, and fstat checks that what actually
        // got opened is itself a regular file.
        posixio::UniqueFd existing = posixio::openFd(m_Path, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
        struct stat opened {};
        if (existing && ::fstat(existing.get(), &opened) == 0 && S_ISREG(opened.st_mode)) {
            // Another run's download in progress stays intact.
            if (::flock(existing.get(), LOCK_EX | LOCK_NB) != 0)
                CannotCreate(m_Path, errno);
            if (keepBytes && opened.st_uid == ::geteuid() && opened.st_nlink == 1) {
                m_Fd = std::move(existing);
                return;
            }
        }
    }
    CreateFresh();
}

void TPackageFile::CreateFresh() {
    std::string temporary;
    posixio::UniqueFd fd;
    // Only EEXIST tries another name, at most 16 in all; any other failure stops at once and is
    // reported with its errno.
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        temporary = PrivateNameBeside(m_Path);
        fd = posixio::openFd(temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (!fd && errno != EEXIST)
            break;
    }
    if (!fd)
        CannotCreate(m_Path, errno);
    // The file is locked before the rename, so it never stands at the package's name unlocked.
    // errno is saved first because unlink may change it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::rename(temporary.c_str(), m_Path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        CannotCreate(m_Path, error);
    }
    m_Fd = std::move(fd);
}

// lstat, not stat: a symbolic link at the name never counts as the held file, even one that points
// to it.
bool TPackageFile::StillOurs() const {
    struct stat named {
    }, held{};
    return m_Fd && ::lstat(m_Path.c_str(), &named) == 0 && ::fstat(m_Fd.get(), &held) == 0 &&
           S_ISREG(named.st_mode) && SameFile(named, held);
}

void TPackageFile::Empty() {
    if (!m_Fd)
        return;
    if (StillOurs())
        ::unlink(ValidatorPath().c_str());
    if (::ftruncate(m_Fd.get(), 0) != 0 || ::lseek(m_Fd.get(), 0, SEEK_SET) < 0)
        throw EFCreateError("Cannot create file \"" + m_Path + "\". " + std::strerror(errno));
}

void TPackageFile::Remove() {
    if (StillOurs()) {
        ::unlink(m_Path.c_str());
        ::unlink(ValidatorPath().c_str());
    }
    m_Fd.reset();
}
