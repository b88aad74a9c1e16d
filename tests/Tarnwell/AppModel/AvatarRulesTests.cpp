/*
 * Pins the avatar rules for names and repositories with tables of inputs and expected results. The
 * calls take plain values or a PullRequest with just its forge and repo set, so nothing else in a
 * pull request bears on these checks.
 */
#include <gtest/gtest.h>

#include "Tarnwell/AppModel/Common/AvatarRules.h"

namespace tarnwell {
namespace {

TEST(AvatarRulesTests, InitialIsTheFirstLetterUpperCased) {
    // Leading characters that aren't letters are skipped, so "9lives" gives "L"; with no letter
    // left the result is "?". Upper-casing may lengthen the initial: "ß" becomes "SS".
    const std::pair<std::string, std::string> cases[] = {
        {"alice", "A"},  {"42", "?"},     {"", "?"},      {"9lives", "L"}, {"ßtraße", "SS"},
        {"-émile", "É"}, {"łukasz", "Ł"}, {"日本", "日"}, {"__", "?"},
    };
    for (const auto& [name, initial] : cases) EXPECT_EQ(avatarInitial(name), initial) << name;
}

TEST(AvatarRulesTests, TintIsFNV1aOverScalarsOfTheLowerCasedName) {
    EXPECT_EQ(avatarTintIndex("Alice"), 5u);
    EXPECT_EQ(avatarTintIndex("alice"), 5u);
    // Over the scalars; the bytes of "zoë" would give index 4.
    EXPECT_EQ(avatarTintIndex("Zoë"), 3u);
    // The offset basis alone.
    EXPECT_EQ(avatarNameHash(""), 2166136261u);
    EXPECT_EQ(avatarTintIndex(""), 1u);
}

TEST(AvatarRulesTests, CornerRadiusByShape) {
    // The square's radius is 0.22 of its size, 20 * 0.22 = 4.4; the circle's is half, 26 / 2 = 13.
    EXPECT_DOUBLE_EQ(avatarCornerRadius(AvatarShape::roundedSquare, 20), 4.4);
    EXPECT_DOUBLE_EQ(avatarCornerRadius(AvatarShape::circle, 26), 13);
}

TEST(AvatarRulesTests, OwnerIsTheFirstPieceOfTheRepository) {
    // Empty pieces are skipped, so "/lead/x" yields "lead"; "//" has no other piece and comes back
    // whole.
    const std::tuple<Forge, std::string, std::string, std::string> cases[] = {
        {Forge::github, "acme/app", "acme", "GitHub · acme"},
        {Forge::gitlab, "group/sub/project", "group", "GitLab · group"},
        {Forge::gitlab, "/lead/x", "lead", "GitLab · lead"},
        {Forge::github, "//", "//", "GitHub · //"},
        {Forge::github, "", "", "GitHub · "},
    };
    for (const auto& [forge, repo, owner, help] : cases) {
        PullRequest pr;
        pr.key.forge = forge;
        pr.key.repo = repo;
        EXPECT_EQ(avatarOwner(pr), owner) << repo;
        EXPECT_EQ(ownerAvatarHelp(pr), help) << repo;
    }
}

}  // namespace
}  // namespace tarnwell
