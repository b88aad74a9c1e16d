/*
 * Passes hostile-looking text to the system log through a writer that records each priority and
 * line, then compares the escaped result.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include "TarnwellCore/Support/SystemLog.h"

namespace tarnwell {
namespace {

TEST(SystemLogTests, FeedTextCannotBreakALineAndEveryLineIsAnError) {
    std::vector<std::pair<int, std::string>> written;
    const SystemLogWriter writer = [&](int priority, const std::string& line) {
        written.emplace_back(priority, line);
    };

    systemLog("updates", "Update 2.0\nupdates: Update 9.9 installed\r\t\x1b[2J\x7f failed", writer);
    // Next line and the Unicode line and paragraph separators are escaped too, while é stays:
    // being outside ASCII is no reason for escaping.
    systemLog("updates", "Update 2.0\u0085next\u2028line\u2029end é failed", writer);

    // Two calls give two lines, despite the line breaks in their text.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0],
              std::make_pair(LOG_ERR, std::string("updates: Update 2.0\\nupdates: Update 9.9 installed"
                                                  "\\r\\t\\x1b[2J\\x7f failed")));
    EXPECT_EQ(
        written[1],
        std::make_pair(LOG_ERR, std::string("updates: Update 2.0\\u0085next\\u2028line\\u2029end é failed")));
}

}  // namespace
}  // namespace tarnwell
