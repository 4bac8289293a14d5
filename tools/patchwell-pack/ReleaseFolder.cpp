/*
 * Lists a release folder for packing. walk records all entries of one folder, sorted by name, and
 * only then descends into its subfolders in that same order, so each folder precedes its contents.
 * Every entry is lstat'ed, so links are recorded as links and never followed; each link's text is
 * read and must pass staysInside, and any other kind of entry throws.
 */
#include "ReleaseFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// The link's text, taken from the link's own folder, stays inside the release folder.
bool staysInside(const std::string& relativeLink, const std::string& target) {
    // Empty and absolute targets are refused outright.
    if (target.empty() || target.front() == '/')
        return false;
    std::vector<std::string> parts;
    const size_t slash = relativeLink.rfind('/');
    // Resolves the target against the link's folder. Link "a/b" with target "../c" gives "a/../c",
    // where ".." pops "a" and the path ends inside. Link "b" with target "../c" pops an empty
    // stack and is refused.
    std::string path =
        (slash == std::string::npos ? std::string() : relativeLink.substr(0, slash + 1)) + target;
    size_t start = 0;
    // The <= lets the text after the last '/' be read as a part; the empty parts that come from
    // "//" or a trailing '/' are skipped.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (parts.empty())
                return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return true;
}

std::vector<std::string> sortedNames(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        throw std::runtime_error("cannot read " + folder.string() + ": " + std::strerror(errno));
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    // Byte order of the names, so the listing does not depend on readdir's order.
    std::sort(names.begin(), names.end());
    return names;
}

void walk(const std::filesystem::path& folder, const std::string& prefix, std::vector<ReleaseItem>& out) {
    std::vector<size_t> subfolders;
    for (const std::string& name : sortedNames(folder)) {
        // Only the top-level .patchwell is left out; a .patchwell deeper down is packed like any
        // other folder.
        if (prefix.empty() && name == ".patchwell")
            continue;
        ReleaseItem item;
        item.Relative = prefix + name;
        item.Full = folder / name;
        // lstat rather than stat, so a link describes itself and not its target.
        if (::lstat(item.Full.c_str(), &item.Stat) != 0)
            throw std::runtime_error("cannot read " + item.Full.string() + ": " + std::strerror(errno));
        if (S_ISLNK(item.Stat.st_mode)) {
            // readlink does not end the text with a zero byte, so the length it returns sets the
            // size.
            std::string target(4096, '\0');
            const ssize_t n = ::readlink(item.Full.c_str(), target.data(), target.size());
            if (n < 0)
                throw std::runtime_error("cannot read " + item.Full.string() + ": " + std::strerror(errno));
            target.resize(static_cast<size_t>(n));
            if (!staysInside(item.Relative, target))
                throw std::runtime_error("link " + item.Relative + " -> " + target + " leaves the folder");
            item.LinkTarget = target;
        } else if (S_ISDIR(item.Stat.st_mode)) {
            // Remembered by index, because the recursion below appends to out, which may move its
            // elements.
            subfolders.push_back(out.size());
        } else if (!S_ISREG(item.Stat.st_mode)) {
            throw std::runtime_error(item.Relative + " is neither a file, a folder nor a link");
        }
        out.push_back(std::move(item));
    }
    for (size_t index : subfolders) {
        // Copies are taken because the recursive call's push_back may reallocate out while these
        // values are in use.
        const std::filesystem::path full = out[index].Full;
        const std::string relative = out[index].Relative;
        walk(full, relative + "/", out);
    }
}

} // namespace

std::vector<ReleaseItem> ListReleaseFolder(const std::filesystem::path& folder) {
    std::vector<ReleaseItem> items;
    walk(folder, "", items);
    return items;
}
