#include "SymbolicLink.h"

#include "ZipFormat.h"

#include <filesystem>
#include <sys/stat.h>

namespace unzip::detail {

namespace fs = std::filesystem;

bool IsSymbolicLinkEntry(const TZipEntryInfo& e) {
    return format::IsUnixHost(e.HostSystem()) && ((e.ExternalAttributes >> 16) & S_IFMT) == S_IFLNK;
}

std::string WhyLinkNotInside(const std::string& dest, const std::string& linkPath, const std::string& text) {
    if (text.empty() || text.find('\0') != std::string::npos || text.size() > kMaxLinkText)
        return "symbolic link text is empty, too long or holds a NUL character";
    if (text.front() == '/')
        return "symbolic link points outside the destination folder (absolute link text)";
    // ".." after a name would be resolved from wherever that name leads (it may be a link itself): only
    // leading ".." steps are taken, from the link's own folder, which is a real folder.
    bool namesBegan = false;
    for (const auto& part : fs::path(text)) {
        const std::string p = part.string();
        if (p == "..") {
            if (namesBegan)
                return "symbolic link text goes up after a name";
        } else if (!p.empty() && p != ".") {
            namesBegan = true;
        }
    }
    // The links already on the way are followed (weakly_canonical resolves what exists); the rest is
    // plain names.
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::path(dest), ec);
    if (ec)
        return "destination folder cannot be resolved";
    const fs::path target = fs::weakly_canonical(fs::path(linkPath).parent_path() / text, ec);
    if (ec)
        return "symbolic link target cannot be resolved";
    const auto rel = target.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..")
        return "symbolic link points outside the destination folder";
    return {};
}

} // namespace unzip::detail
