#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TarnwellCore/IPCServer/DescriptorLimit.h"

namespace tarnwell {
namespace {

struct LimitCase {
    rlim_t soft;
    rlim_t hard;
    rlim_t expected;
};

// Each case runs in a child, since a raised hard limit cannot be lowered and raised again without privilege.
rlim_t softLimitAfterRaisingUnder(rlim_t soft, rlim_t hard) {
    int pipeFDs[2];
    if (::pipe(pipeFDs) != 0) return 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFDs[0]);
        rlimit limit{soft, hard};
        rlim_t result = 0;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) {
            DescriptorLimit::raiseToHardLimit();
            ::getrlimit(RLIMIT_NOFILE, &limit);
            result = limit.rlim_cur;
        }
        (void)!::write(pipeFDs[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(pipeFDs[1]);
    rlim_t result = 0;
    if (::read(pipeFDs[0], &result, sizeof result) != sizeof result) result = 0;
    ::close(pipeFDs[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result;
}

TEST(DescriptorLimitTests, TheSoftLimitRisesToTheHardLimitUpToTheCeiling) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const rlim_t ceiling = DescriptorLimit::ceiling;
    const LimitCase cases[] = {
        {1024, 1024, 1024},             // nothing to raise
        {256, 2048, 2048},              // up to the hard limit
        {1024, ceiling * 2, ceiling},                   // a large hard limit: the ceiling
        {ceiling + 100, ceiling * 2, ceiling + 100},  // never lowered
    };
    // Only a privileged process may raise its hard limit, which the cases' children do not try.
    if (own.rlim_max < ceiling * 2) GTEST_SKIP() << "the cases need a hard limit of at least twice the ceiling";
    for (const auto& limitCase : cases) {
        EXPECT_EQ(softLimitAfterRaisingUnder(limitCase.soft, limitCase.hard), limitCase.expected)
            << "soft " << limitCase.soft << ", hard " << limitCase.hard;
    }
}

TEST(DescriptorLimitTests, TheReserveLeavesTheAppRoomAtEveryLimit) {
    for (const std::size_t limit : {64u, 1024u, 4096u, 65536u}) {
        const std::size_t reserve = DescriptorLimit::reserve(limit);
        EXPECT_GE(reserve, limit / 4) << limit;
        EXPECT_LT(reserve, limit) << limit;
    }
    EXPECT_EQ(DescriptorLimit::reserve(1024), 512u);
}

}  // namespace
}  // namespace tarnwell
