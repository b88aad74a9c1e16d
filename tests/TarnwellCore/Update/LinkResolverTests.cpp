/*
 * Records symbolic links by path and target, then checks where a new link leads once recorded ones
 * are followed; nullopt stands for a target outside the root, an absolute or empty one, or a loop.
 */
#include <gtest/gtest.h>

#include "TarnwellCore/Update/LinkResolver.h"

namespace tarnwell {
namespace {

TEST(LinkResolverTests, FollowsRecordedLinksTheWayTheKernelWill) {
    LinkResolver links;
    links.add("d/up", "..");        // the root
    links.add("a/next", "../a/b");  // a real folder
    links.add("loop1", "loop2");
    links.add("loop2", "loop1");

    struct Case {
        std::string path;
        std::string target;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"a/b/link", "../c", "a/c"},
        {"a/b/link", "./../../c//", "c"},
        {"a/link", "../../c", std::nullopt},
        {"link", "/etc", std::nullopt},
        {"link", "", std::nullopt},
        // ".." after a link steps out of where the link leads, not back to the folder holding it.
        {"d/x", "up/d/file", "d/file"},
        {"d/x", "up/..", std::nullopt},
        {"a/x", "next/../b", "a/b"},
        {"x", "loop1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " -> " + c.target);
        EXPECT_EQ(links.resolve(c.path, c.target), c.expected);
    }
    EXPECT_EQ(links.linkOnTheWay("d/up/file"), "d/up");
    // A path that is itself a link has no link on the way to it.
    EXPECT_EQ(links.linkOnTheWay("d/up"), std::nullopt);
}

TEST(LinkResolverTests, ALaterLinkCanTurnAnEarlierOneOutward) {
    LinkResolver links;
    links.add("x", "d/p/../../y");
    ASSERT_EQ(links.firstEscapingLink(), std::nullopt);
    // Read as text, x leads to y; once d/p leads to the root, the next ".." leaves it.
    links.add("d/p", "..");
    EXPECT_EQ(links.firstEscapingLink(), "x");
}

}  // namespace
}  // namespace tarnwell
