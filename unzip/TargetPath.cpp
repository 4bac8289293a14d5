/*
 * Decides where an entry lands and whether that spot may be written. The target folder comes from
 * dest, the stored folder and the first matching RelativePathList prefix. A path is accepted only
 * if it starts with dest plus '/', has no ".." component and crosses no symbolic link that already
 * exists on disk.
 */
#include "TargetPath.h"

#include "NameMatch.h"
#include "ZipEntryInfo.h"

#include <sys/stat.h>

namespace unzip::detail {

std::string TargetFolder(const std::string& dest, const std::string& destDir, bool recreateDirs,
                         const std::string& storedFolder, const std::vector<std::string>& relativePathList) {
    if (!recreateDirs || storedFolder.empty())
        return dest + "/";
    std::string f = storedFolder;
    for (const auto& line : relativePathList) {
        const std::string prefix = WithSlashes(line);
        // Only the first non-empty line that matches is stripped; an empty line, such as one left
        // by an empty RootDir, is skipped.
        if (!prefix.empty() && StartsWithNoCase(f, prefix)) {
            f = f.substr(prefix.size());
            break;
        }
    }
    const bool drive = HasDrivePrefix(f);
    // Example: dest "out", stored "docs/a/", list {"docs/"} leaves "a/", giving "out/a/". A rooted
    // "/etc/" with destDir "d" gives "d/etc/". "C:/x/" or "C:x/" both give "d/x/" once the drive
    // letter and colon are dropped.
    if (f.empty() || (f[0] != '/' && !drive))
        return dest + "/" + f;
    if (destDir.empty())
        return f;
    if (f[0] == '/')
        return destDir + f;
    return destDir + (f.size() > 2 && f[2] == '/' ? "" : "/") + f.substr(2);
}

std::string WhyNotInside(const std::string& dest, const std::string& path, bool isDirectory) {
    if (path.find('\0') != std::string::npos)
        return "name holds a NUL character";
    const std::string root = dest + "/";
    if (path.compare(0, root.size(), root) != 0)
        return "path lies outside the destination folder";
    std::vector<std::string> parts;
    size_t start = root.size();
    // The <= keeps a trailing empty part when path ends in '/': "out/a/" splits into "a" and "".
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    for (const auto& part : parts)
        if (part == "..")
            return "path lies outside the destination folder";
    if (!isDirectory && (parts.back().empty() || parts.back() == "."))
        return "entry has no usable file name";
    // An existing symbolic link between the destination and the target could lead anywhere.
    std::string cur = dest;
    // A file's own last part is not checked with lstat. The walk stops at the first component that
    // does not exist yet, since nothing deeper can exist either.
    for (size_t k = 0; k + (isDirectory ? 0 : 1) < parts.size(); ++k) {
        if (parts[k].empty() || parts[k] == ".")
            continue;
        cur += "/" + parts[k];
        struct stat st {};
        if (::lstat(cur.c_str(), &st) != 0)
            break;
        if (S_ISLNK(st.st_mode))
            return "a symbolic link lies in the path";
    }
    return {};
}

} // namespace unzip::detail
