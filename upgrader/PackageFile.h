// The package file beside the application (APP.zip) as one run of Patchwell holds it.
//
// The folder may be writable by others than the user who runs Patchwell: whatever stands at the
// package's name (a symbolic link to another file, a FIFO, a file of another owner) is never opened
// for writing. A fresh download goes into a new file made under a private name in the folder with
// O_CREAT | O_EXCL | O_NOFOLLOW, locked, and renamed over the package's name, so anything that stood
// there is replaced, never written through. Only this run's own file is ever emptied or deleted: a
// second Patchwell's Cancel leaves the first one's download alone.
#pragma once

#include "PosixIo.h"

#include <string>

class TPackageFile {
public:
    explicit TPackageFile(std::string path) : m_Path(std::move(path)) {}

    const std::string& Path() const { return m_Path; }
    // The validator of a resumable download, kept beside the package.
    std::string ValidatorPath() const;
    int Fd() const { return m_Fd.get(); }
    bool IsOpen() const { return m_Fd.valid(); }

    // Takes the package file for a download, locked (flock) for as long as this object holds it.
    // With keepBytes, a file that an earlier run left there (a regular file with a single name, owned
    // by the effective user) is taken over with its bytes, for a resumed download; anything else gets
    // a new, empty file. A file this object already holds is kept (emptied unless keepBytes).
    // EFCreateError "Cannot create file "<path>". <reason>" when another run holds the package file
    // (it stays as it is) or the new file can't be made.
    void Open(bool keepBytes);
    // Whether the package's name still leads to the file this run holds.
    bool StillOurs() const;
    // Empties the held file and removes the validator beside it, so the next download starts afresh.
    void Empty();
    // Deletes the package's name and the validator beside it when the name still leads to the file
    // this run holds; then lets the file go. Nothing else is ever deleted.
    void Remove();

private:
    void CreateFresh();

    std::string m_Path;
    posixio::UniqueFd m_Fd;
};
