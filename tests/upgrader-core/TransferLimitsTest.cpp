// The bounds Patchwell puts on what a server sends: the settings read from the environment, and the
// package limit that the folder's free space lowers.
#include "TransferLimits.h"

#include "PrivateCa.h"
#include "ScratchDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(TransferLimits, DescriptorDeadlineSetting) {
    const struct {
        std::optional<std::string> setting;
        std::chrono::milliseconds deadline;
    } cases[] = {
        {std::nullopt, 120s}, {"2", 2s},  {"600", 600s}, {"0", 120s},  {"-5", 120s},
        {"1.5", 120s},        {"", 120s}, {"abc", 120s}, {"3 ", 120s}, {"99999999999999999999", 120s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(unset)"));
        ScopedEnvironment setting("PATCHWELL_DESCRIPTOR_TIMEOUT", c.setting);
        EXPECT_EQ(DescriptorDeadline(), c.deadline);
    }
}

// The setting holds while the disk can spare it; beyond, the free space less the margin (plus the
// bytes already kept) sets the limit, and the message says which.
TEST(TransferLimits, PackageLimitFromTheSettingAndTheFreeSpace) {
    ScratchDir folder("transfer-limits");
    const uint64_t free = std::filesystem::space(folder.path()).available;
    ASSERT_GT(free, kFreeSpaceMargin + (1u << 20)) << "the test needs some free space";
    {
        ScopedEnvironment unset("PATCHWELL_MAX_PACKAGE_BYTES", std::nullopt);
        const TPackageSizeLimit limit = PackageSizeLimit(folder.path().string(), 0);
        EXPECT_EQ(limit.Bytes, std::min<uint64_t>(kDefaultMaxPackageBytes, free - kFreeSpaceMargin));
    }
    {
        ScopedEnvironment small("PATCHWELL_MAX_PACKAGE_BYTES", "1000");
        const TPackageSizeLimit limit = PackageSizeLimit(folder.path().string(), 0);
        EXPECT_EQ(limit.Bytes, 1000u);
        EXPECT_FALSE(limit.BySpace);
        EXPECT_EQ(
            PackageTooLargeText(limit),
            "The package holds more than 1000 bytes; PATCHWELL_MAX_PACKAGE_BYTES sets the download limit");
    }
    {
        ScopedEnvironment huge("PATCHWELL_MAX_PACKAGE_BYTES", std::to_string(uint64_t{1} << 62));
        const uint64_t kept = 12345;
        const TPackageSizeLimit limit = PackageSizeLimit(folder.path().string(), kept);
        EXPECT_TRUE(limit.BySpace);
        // The free space moves while other programs write: allow it a little slack.
        const uint64_t expected = kept + free - kFreeSpaceMargin;
        EXPECT_NEAR(static_cast<double>(limit.Bytes), static_cast<double>(expected), 64.0 * (1 << 20));
        EXPECT_EQ(PackageTooLargeText(limit), "The package holds more than the " +
                                                  std::to_string(limit.Bytes) + " bytes the disk can spare");
    }
}

} // namespace
