// Symbolic-link entries: an entry made on a Unix host whose stored mode says "link" holds the link's
// text as its data. By default such an entry is written as a plain file holding that text; with
// TUnZip::CreateSymbolicLinks it becomes a link, but only one that stays inside the destination.
#pragma once

#include "ZipEntryInfo.h"

#include <string>

namespace unzip::detail {

// The longest link text accepted (Linux's PATH_MAX less the terminating NUL).
inline constexpr size_t kMaxLinkText = 4095;

bool IsSymbolicLinkEntry(const TZipEntryInfo& entry);

// Why a link at linkPath (below dest) with the given text may not be created, or empty when it may:
// the text must be relative, lead up ("..") only at its start, and resolve inside dest, following
// the links that already exist on the way.
std::string WhyLinkNotInside(const std::string& dest, const std::string& linkPath, const std::string& text);

} // namespace unzip::detail
