// How much Patchwell takes from a server, and for how long: a descriptor is a few lines of text, and
// a package without a signed size must not fill the disk or memory because a server sends without
// end. The two settings are read from the environment, since the command line holds exactly the four
// arguments the application passes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// A descriptor larger than this is refused ("The update descriptor is larger than 64 KiB").
inline constexpr size_t kMaxDescriptorBytes = 64 * 1024;
inline constexpr const char* kDescriptorTooLargeText = "The update descriptor is larger than 64 KiB";

// The whole descriptor fetch, redirects included, ends after this many seconds:
// PATCHWELL_DESCRIPTOR_TIMEOUT (a whole number of seconds, at least 1), else 120.
inline constexpr const char* kDescriptorTimeoutVariable = "PATCHWELL_DESCRIPTOR_TIMEOUT";
inline constexpr std::chrono::seconds kDefaultDescriptorTimeout{120};
std::chrono::milliseconds DescriptorDeadline();

// A package download without a signed size holds at most PATCHWELL_MAX_PACKAGE_BYTES (a whole number
// of bytes, at least 1), else 4 GiB, and never more than the folder's free space less 64 MiB, which
// the extraction needs for the files it unpacks.
inline constexpr const char* kMaxPackageVariable = "PATCHWELL_MAX_PACKAGE_BYTES";
inline constexpr uint64_t kDefaultMaxPackageBytes = uint64_t{4} << 30;
inline constexpr uint64_t kFreeSpaceMargin = uint64_t{64} << 20;

struct TPackageSizeLimit {
    uint64_t Bytes = 0;
    bool BySpace = false; // the free space, not the setting, sets the limit
};
// The limit for a download into folder that already holds keptBytes of the package (a resumed one).
TPackageSizeLimit PackageSizeLimit(const std::string& folder, uint64_t keptBytes);
// "The package holds more than <n> bytes; PATCHWELL_MAX_PACKAGE_BYTES sets the download limit", or
// "... more than the <n> bytes the disk can spare" when the free space sets it.
std::string PackageTooLargeText(const TPackageSizeLimit& limit);
