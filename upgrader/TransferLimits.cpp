/*
 * Turns the two environment settings into the descriptor deadline and the package size cap.
 * PositiveSetting reads each one, and the callers fall back to the defaults on 0.
 */
#include "TransferLimits.h"

#include <cerrno>
#include <cstdlib>
#include <sys/statvfs.h>

namespace {

// A whole positive number from the environment, or 0 when the variable is unset or not one.
uint64_t PositiveSetting(const char* name) {
    const char* text = std::getenv(name);
    // Requiring a leading digit rejects the blanks and signs that strtoull would accept; "0" comes
    // out as 0, the same as unset.
    if (!text || *text < '0' || *text > '9')
        return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Trailing text such as "10s", or an overflow (ERANGE), gives 0.
    return errno == 0 && *end == '\0' ? value : 0;
}

} // namespace

std::chrono::milliseconds DescriptorDeadline() {
    const uint64_t seconds = PositiveSetting(kDescriptorTimeoutVariable);
    // A setting above one day (86400 s) falls back to the default.
    if (seconds == 0 || seconds > 86400)
        return kDefaultDescriptorTimeout;
    return std::chrono::seconds(seconds);
}

TPackageSizeLimit PackageSizeLimit(const std::string& folder, uint64_t keptBytes) {
    TPackageSizeLimit limit;
    const uint64_t setting = PositiveSetting(kMaxPackageVariable);
    limit.Bytes = setting != 0 ? setting : kDefaultMaxPackageBytes;
    struct statvfs disk {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &disk) == 0) {
        const uint64_t free = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
        // With 1 GiB free and 100 MiB kept, spare = 100 + 960 = 1060 MiB, which is below the 4 GiB
        // default, so it becomes the limit. Free space at or under the margin leaves only the kept
        // bytes.
        const uint64_t spare = keptBytes + (free > kFreeSpaceMargin ? free - kFreeSpaceMargin : 0);
        if (spare < limit.Bytes) {
            limit.Bytes = spare;
            limit.BySpace = true;
        }
    }
    return limit;
}

std::string PackageTooLargeText(const TPackageSizeLimit& limit) {
    if (limit.BySpace)
        return "The package holds more than the " + std::to_string(limit.Bytes) + " bytes the disk can spare";
    return "The package holds more than " + std::to_string(limit.Bytes) + " bytes; " + kMaxPackageVariable +
           " sets the download limit";
}
