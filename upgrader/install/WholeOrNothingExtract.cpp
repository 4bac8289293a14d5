#include "WholeOrNothingExtract.h"

#include "PackageContents.h"
#include "PackageManifest.h"
#include "TargetPath.h"
#include "UnZip.h"
#include "UpdateTransaction.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// A stored folder the run may create: relative, and every part an ordinary name (the extraction
// refuses the others on its own).
bool isPlainRelativeFolder(const std::string& folder) {
    if (folder.empty() || folder.front() == '/' || (folder.size() >= 2 && folder[1] == ':'))
        return false;
    for (const auto& part : fs::path(folder))
        if (part == "." || part == "..")
            return false;
    return true;
}

// Creates the folder and its missing parents inside appFolder, each noted before it exists, so a
// rollback (or the next start's recovery) removes what the run added.
void createFolderNoted(UpdateTransaction& tx, const fs::path& appFolder, const std::string& relative) {
    fs::path current = appFolder;
    for (const auto& part : fs::path(relative)) {
        if (part.empty())
            continue;
        current /= part;
        struct stat st {};
        if (::lstat(current.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                continue;
            return; // a file or link in the way: the extraction refuses the entries below it
        }
        tx.NoteCreated(current);
        if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST)
            throw EUpdateTransactionError("Cannot create the folder \"" + current.string() + "\". " +
                                          std::strerror(errno));
    }
}

// The removals a manifest asks for, each kept first. Missing paths are fine (already gone).
void removeListed(UpdateTransaction& tx, const fs::path& appFolder, const TPackageManifest& manifest) {
    for (const auto& relative : manifest.Remove) {
        const fs::path target = appFolder / relative;
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            throw EPackageManifestError("The package manifest asks to remove the folder \"" + relative +
                                        "\"; only files and links can be removed");
        tx.KeepReplaced(target);
        if (::unlink(target.c_str()) != 0)
            throw EUpdateTransactionError("Cannot remove \"" + target.string() + "\". " +
                                          std::strerror(errno));
    }
}

// Every folder a tree package's entries need, parents before children, where the extraction places
// them (a folder entry's own included), so each is noted before it exists.
std::set<std::string> foldersOfPackage(TUnZip& unzip) {
    std::set<std::string> folders;
    unzip.ReadZipDirectory();
    for (int i = 0; i < unzip.Count(); ++i) {
        const TZipEntryInfo& entry = unzip.Entry(i);
        std::string folder = PlaceInFolder(entry, true);
        if (!entry.IsDirectory()) {
            const size_t slash = folder.rfind('/');
            folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
        }
        if (isPlainRelativeFolder(folder))
            folders.insert(folder);
    }
    return folders;
}

// Puts the component's own handlers back whatever way the run ends.
struct HandlerGuard {
    TUnZip& unzip;
    decltype(TUnZip::OnStartUnZipInfo) startInfo = unzip.OnStartUnZipInfo;
    decltype(TUnZip::OnStartUnZip) start = unzip.OnStartUnZip;
    decltype(TUnZip::OnBeforeReplace) beforeReplace = unzip.OnBeforeReplace;
    decltype(TUnZip::OnAfterCreate) afterCreate = unzip.OnAfterCreate;
    ~HandlerGuard() {
        unzip.OnStartUnZipInfo = startInfo;
        unzip.OnStartUnZip = start;
        unzip.OnBeforeReplace = beforeReplace;
        unzip.OnAfterCreate = afterCreate;
    }
};

} // namespace

int32_t ExtractWholeOrNothing(TUnZip& unzip, const std::filesystem::path& appFolder,
                              const TPackageManifest* manifest) {
    const bool tree = manifest && manifest->TreeLayout;
    // The safety net's own files (its backups, the kept manifest's folder) are never written by a
    // package: refused before anything is.
    CheckPackageEntries(unzip, tree);
    UpdateTransaction tx;
    tx.Begin(appFolder);
    HandlerGuard guard{unzip};
    // A manifest package's link entries become links when they stay inside the folder; any other link
    // is skipped, so the run falls short and the folder is put back.
    const bool createLinks = unzip.CreateSymbolicLinks;
    unzip.CreateSymbolicLinks = manifest != nullptr;
    struct RestoreLinks {
        TUnZip& unzip;
        bool value;
        ~RestoreLinks() { unzip.CreateSymbolicLinks = value; }
    } restoreLinks{unzip, createLinks};
    int32_t selected = 0;
    unzip.OnStartUnZipInfo = [&](TUnZip* sender, int32_t numFiles, int64_t totalBytes, bool& stopNow) {
        if (guard.startInfo)
            guard.startInfo(sender, numFiles, totalBytes, stopNow);
        selected = stopNow ? 0 : numFiles;
    };
    // Kept as soon as the entry's target is known, before the temporary file exists: a kill at any
    // later point finds the target in the journal, also for a file the entry creates.
    unzip.OnStartUnZip = [&](TUnZip* sender, int index, std::string& fname, bool& skip) {
        if (guard.start)
            guard.start(sender, index, fname, skip);
        const bool manifestEntry = manifest && IsManifestEntry(sender->Entry(index));
        if (manifestEntry)
            fname = (tx.AppFolder() / kManifestName).string(); // the installed version, in any layout
        if (skip)
            return;
        // Nothing is written that the journal can't undo. The component refuses the names it formed
        // with its own reasons; the manifest's place is chosen here, so it gets the same check here.
        // A target the transaction refuses besides (in the updater's backup) is skipped as well: the
        // run falls short and the folder is put back.
        auto refuse = [&](const std::string& why) {
            skip = true;
            if (sender->OnSkipReason)
                sender->OnSkipReason(sender, fname, why);
        };
        if (manifestEntry) {
            if (const std::string why = unzip::detail::WhyNotInside(tx.AppFolder().string(), fname, false);
                !why.empty())
                return refuse(why);
        }
        if (!tx.Covers(fname)) {
            const std::string dest = sender->DestDir.get().empty() ? "." : sender->DestDir.get();
            if (manifestEntry || unzip::detail::WhyNotInside(dest, fname, false).empty())
                refuse("it lies in the updater's backup");
            return;
        }
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(fname, ec))) {
            tx.KeepReplaced(fname);
            // The updater owns the folder: a read-only file shipped once must not block every later
            // update. The kept copy brings it back on a rollback.
            struct stat st {};
            if (tree && ::lstat(fname.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0 &&
                ::unlink(fname.c_str()) != 0)
                throw EUpdateTransactionError("Cannot replace \"" + fname + "\". " + std::strerror(errno));
        }
    };
    unzip.OnBeforeReplace = [&](TUnZip* sender, const std::string& target) {
        tx.KeepReplaced(target); // already kept unless the name was changed on the way
        if (guard.beforeReplace)
            guard.beforeReplace(sender, target);
    };
    unzip.OnAfterCreate = [&](TUnZip* sender, const std::string& target) {
        tx.NoteCreated(target);
        if (guard.afterCreate)
            guard.afterCreate(sender, target);
    };

    int32_t extracted = 0;
    try {
        if (manifest) {
            removeListed(tx, tx.AppFolder(), *manifest);
            createFolderNoted(tx, tx.AppFolder(), kManifestFolder);
            if (tree)
                for (const auto& folder : foldersOfPackage(unzip))
                    createFolderNoted(tx, tx.AppFolder(), folder);
        }
        extracted = unzip.ExtractFiles();
    } catch (...) {
        try {
            tx.Rollback();
        } catch (...) {
            // The backup stays for the next start's recovery; the run's own error is the one to show.
        }
        throw;
    }
    if (extracted > 0 && extracted >= selected) {
        tx.Commit();
        return extracted;
    }
    tx.Rollback();
    return 0;
}

UpdateTransaction::RecoveryResult RecoverInterruptedUpdate(const std::filesystem::path& appFolder) {
    return UpdateTransaction::Recover(appFolder, UnZipTempPrefix);
}
