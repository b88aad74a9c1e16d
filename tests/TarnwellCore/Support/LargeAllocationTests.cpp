#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TarnwellCore/Support/LargeAllocation.h"

namespace tarnwell {
namespace {

// The flags the kernel keeps for the mapping that holds the address, from /proc/self/smaps.
std::string mappingFlags(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream header(line);
        if (header >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = at >= begin && at < end;
            continue;
        }
        if (inside && line.starts_with("VmFlags:")) return line;
    }
    return {};
}

// A list long enough to hold huge pages has the middle of its block advised for them before anything is
// written there; a short one is left as it is.
TEST(LargeAllocationTests, ALongListIsAdvisedHugePagesAndAShortOneIsNot) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    struct Record {
        char bytes[512];
    };
    std::vector<Record> longList;
    reserveLarge(longList, 40'000);
    ASSERT_GE(longList.capacity(), 40'000u);
    const void* middle = longList.data() + longList.capacity() / 2;
    EXPECT_NE(mappingFlags(middle).find(" hg"), std::string::npos) << mappingFlags(middle);

    std::vector<Record> shortList;
    reserveLarge(shortList, 100);
    EXPECT_EQ(mappingFlags(shortList.data()).find(" hg"), std::string::npos)
        << mappingFlags(shortList.data());

    // Room already there is kept as it is.
    const Record* before = longList.data();
    reserveLarge(longList, 10);
    EXPECT_EQ(longList.data(), before);
}

}  // namespace
}  // namespace tarnwell
