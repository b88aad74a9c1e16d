/*
 * Checks how a pull request is identified: the forge names, the host normalisation used by sources
 * and keys, and the conversions of a key to and from text, web URLs and JSON. Hosts are normalised
 * when a Source or PRKey is built, so differently written hosts compare equal afterwards, while
 * repo and owner keep their exact spelling. Most tests run a table of inputs through one function
 * and print the input on failure. Round-trip tests then tie the two directions together, so a
 * change to a writer usually needs the matching change in its reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Model/Forge.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/Source.h"

namespace tarnwell {
namespace {

TEST(Forge, NamesAndRawValues) {
    EXPECT_EQ(allForges[0], Forge::github);
    EXPECT_EQ(allForges[1], Forge::gitlab);
    EXPECT_EQ(rawValue(Forge::github), "github");
    EXPECT_EQ(rawValue(Forge::gitlab), "gitlab");
    EXPECT_EQ(displayName(Forge::gitlab), "GitLab");
    EXPECT_EQ(cliName(Forge::github), "gh");
    EXPECT_EQ(cliName(Forge::gitlab), "glab");
    EXPECT_EQ(defaultHost(Forge::github), "github.com");
    EXPECT_EQ(defaultHost(Forge::gitlab), "gitlab.com");
    EXPECT_EQ(forgeFromRawValue("gitlab"), Forge::gitlab);
    // Raw values are matched case-sensitively, so "GitHub" is refused although "github" is known.
    EXPECT_EQ(forgeFromRawValue("GitHub"), std::nullopt);
    EXPECT_EQ(forgeFromRawValue("bitbucket"), std::nullopt);
}

TEST(Source, NormalizedHost) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Normalising trims Unicode white space as well as ASCII, lowercases, drops a :443 port and
    // puts a bare IPv6 address in brackets. Port 80 stays, since 443 is the one treated as
    // default. In "fe80::1:443" the 443 is the last group of an address without brackets, not a
    // port, so it is kept; in "[::1]:443" the brackets mark it as a port and it goes.
    const std::vector<Case> cases = {
        {"  GitHub.Example.COM:443 \n", "github.example.com"},
        {"box:8443", "box:8443"},
        {"box:80", "box:80"},
        {"::1", "[::1]"},
        {"[::1]:443", "[::1]"},
        {"fe80::1:443", "[fe80::1:443]"},
        {":443", ""},
        {"", ""},
        {"\t\u2003Host\u00A0", "host"},
        {"[FE80::1]:8080", "[fe80::1]:8080"},
        // Space before the default port: what is left once the port goes is trimmed too.
        {"  GHE.Corp.Example\f:443 ", "ghe.corp.example"},
        {"box :443", "box"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Source::normalizedHost(c.input), c.expected) << c.input;
        // A host read back from a file is normalised again and must not change: a hidden pull request's key
        // that changed would show it again after a restart.
        EXPECT_EQ(Source::normalizedHost(c.expected), c.expected) << c.input;
    }
}

TEST(Source, DefaultHostAndID) {
    const Source github(Forge::github, std::nullopt, "Acme");
    EXPECT_EQ(github.host, "github.com");
    EXPECT_EQ(github.id(), "github:github.com/Acme");
    // The host loses its spaces, capitals and default port, while the owner keeps its case, which
    // gives "gitlab:gitlab.corp/Group/Sub".
    const Source gitlab(Forge::gitlab, " GitLab.Corp:443 ", "Group/Sub");
    EXPECT_EQ(gitlab.id(), "gitlab:gitlab.corp/Group/Sub");
    // An empty host is kept as empty; the forge's default host is filled in for nullopt alone.
    EXPECT_EQ(Source(Forge::gitlab, "", "g").host, "");
    EXPECT_NE(Source(Forge::github, std::nullopt, "acme"), github);
}

TEST(PRKey, NormalisesHostOnly) {
    const PRKey key(Forge::github, " GitHub.COM:443", " Owner/Repo ", 7);
    EXPECT_EQ(key.host, "github.com");
    // Spaces in the repo are part of the key's identity, so trimming them here would make two
    // different keys equal.
    EXPECT_EQ(key.repo, " Owner/Repo ");
    EXPECT_EQ(key, PRKey(Forge::github, "github.com", " Owner/Repo ", 7));
}

TEST(PRKey, ReferenceAndMatches) {
    const PRKey github(Forge::github, "github.com", "owner/repo", 42);
    const PRKey gitlab(Forge::gitlab, "gitlab.com", "group/sub/app", 42);
    // The separator depends on the forge: # for GitHub and ! for GitLab, so the same repo and
    // number read differently on the two.
    EXPECT_EQ(github.reference(), "owner/repo#42");
    EXPECT_EQ(gitlab.reference(), "group/sub/app!42");
    EXPECT_EQ(PRKey::makeReference(Forge::gitlab, "a/b", 3), "a/b!3");

    const PRKey upper(Forge::github, "github.com", "Owner/Repo", 42);
    EXPECT_NE(github, upper);
    // Unequal keys may share a hash in general, but this demands different values for the two
    // spellings, so the hash has to take in the repo with its case intact.
    EXPECT_NE(std::hash<PRKey>{}(github), std::hash<PRKey>{}(upper));
    // matches() is looser than ==: it ignores case in the repo, but forge, host and number must
    // still agree, as the three refusals below show.
    EXPECT_TRUE(github.matches(upper));
    EXPECT_FALSE(github.matches(PRKey(Forge::github, "github.com", "owner/repo", 43)));
    EXPECT_FALSE(github.matches(PRKey(Forge::gitlab, "github.com", "owner/repo", 42)));
    EXPECT_FALSE(github.matches(PRKey(Forge::github, "ghe.corp", "owner/repo", 42)));

    // Set membership follows ==, not matches(): the repeated key collapses and the other spelling
    // stays, leaving two.
    std::unordered_set<PRKey> keys{github, upper, github};
    EXPECT_EQ(keys.size(), 2u);
}

TEST(PRKey, OrderPutsForgeFirstThenHostRepoNumber) {
    // The values are picked so that each field is seen to outrank the next. "0.example" sorts
    // first by host but comes after the GitHub keys because its forge is compared first. "B/b"
    // with 99 precedes "b/b" with 2 because the repo is compared before the number, capitals
    // first. Last, 2 precedes 10, so numbers are compared by value and not as text.
    std::vector<PRKey> keys = {
        PRKey(Forge::gitlab, "a.example", "a/a", 1),  PRKey(Forge::github, "z.example", "z/z", 9),
        PRKey(Forge::github, "a.example", "b/b", 2),  PRKey(Forge::github, "a.example", "b/b", 10),
        PRKey(Forge::github, "a.example", "B/b", 99), PRKey(Forge::gitlab, "0.example", "z/z", 1),
    };
    std::sort(keys.begin(), keys.end());
    const std::vector<PRKey> expected = {
        PRKey(Forge::github, "a.example", "B/b", 99), PRKey(Forge::github, "a.example", "b/b", 2),
        PRKey(Forge::github, "a.example", "b/b", 10), PRKey(Forge::github, "z.example", "z/z", 9),
        PRKey(Forge::gitlab, "0.example", "z/z", 1),  PRKey(Forge::gitlab, "a.example", "a/a", 1),
    };
    EXPECT_EQ(keys, expected);
}

TEST(PRKey, OrderComparesCanonicalFormsButStaysConsistentWithEquality) {
    // "é" precomposed against "e" with a combining accent: canonically equal, byte-different.
    const PRKey composed(Forge::github, "h", "o/caf\u00e9", 1);
    const PRKey decomposed(Forge::github, "h", "o/cafe\u0301", 1);
    const PRKey later(Forge::github, "h", "o/caf\u00ea", 1);
    EXPECT_NE(composed, decomposed);
    // If <=> called two unequal keys equal, an ordered set or map would treat them as one and drop
    // a key. Which of the two comes first is left open; both just have to sort before the key
    // ending in "ê".
    EXPECT_NE(composed <=> decomposed, std::strong_ordering::equal);
    EXPECT_LT(composed, later);
    EXPECT_LT(decomposed, later);
}

// One input for PRKey::fromText; an expected value of nullopt means the text must be refused.
struct URLCase {
    std::string text;
    std::optional<PRKey> expected;
};

// The shape of the path picks the forge, not the host: /-/merge_requests/ on github.com still
// gives a GitLab key. A pull path needs exactly two segments before "pull", while a merge request
// path takes two or more before the "-", so nested groups pass and a lone project does not. Empty
// segments, later segments, the query and the fragment are ignored.
TEST(PRKey, ParsesWebURLShapes) {
    const std::vector<URLCase> cases = {
        {"https://GitHub.Example.com/owner/repo/pull/42",
         PRKey(Forge::github, "github.example.com", "owner/repo", 42)},
        {"https://github.example.com/owner/repo/pull/42/files",
         PRKey(Forge::github, "github.example.com", "owner/repo", 42)},
        {"HTTPS://github.example.com:443/owner/repo/pull/42",
         PRKey(Forge::github, "github.example.com", "owner/repo", 42)},
        {"https://github.example.com//owner//repo/pull/42/?q=1#frag",
         PRKey(Forge::github, "github.example.com", "owner/repo", 42)},
        {"http://h.example:8080/o/r/pull/1", PRKey(Forge::github, "h.example:8080", "o/r", 1)},
        {"https://h.example:80/o/r/pull/1", PRKey(Forge::github, "h.example:80", "o/r", 1)},
        {"http://h.example:80/o/r/pull/1", PRKey(Forge::github, "h.example", "o/r", 1)},
        {"http://h.example:443/o/r/pull/1", PRKey(Forge::github, "h.example", "o/r", 1)},
        {"https://h.example/o/r/pull/007", PRKey(Forge::github, "h.example", "o/r", 7)},
        {"https://h.example/o/r/pull/9223372036854775807",
         PRKey(Forge::github, "h.example", "o/r", 9223372036854775807)},
        {"https://h.example/group/sub/project/-/merge_requests/7/diffs",
         PRKey(Forge::gitlab, "h.example", "group/sub/project", 7)},
        {"https://github.com/o/r/-/merge_requests/3", PRKey(Forge::gitlab, "github.com", "o/r", 3)},
        {"https://[::1]:8443/o/r/-/merge_requests/3", PRKey(Forge::gitlab, "[::1]:8443", "o/r", 3)},
        {"https://[::1]:443/o/r/pull/3", PRKey(Forge::github, "[::1]", "o/r", 3)},
        {"  https://h.example/o/r/pull/5\n", PRKey(Forge::github, "h.example", "o/r", 5)},
        {"https://h.example/o/r%20x/pull/5", PRKey(Forge::github, "h.example", "o/r x", 5)},
        {"https://h.example/project/-/merge_requests/7", std::nullopt},
        {"https://h.example/o/r/merge_requests/7", std::nullopt},
        {"https://h.example/o/r/-/merge_requests/abc", std::nullopt},
        {"https://h.example/o/r/-/merge_requests", std::nullopt},
        {"https://h.example/org/sub/repo/pull/1", std::nullopt},
        {"https://h.example/o/r/pulls/1", std::nullopt},
        {"https://h.example/o/r/Pull/1", std::nullopt},
        {"https://h.example/o/r/issues/1", std::nullopt},
        {"https://h.example/o/r/pull/0", std::nullopt},
        {"https://h.example/o/r/pull/00", std::nullopt},
        {"https://h.example/o/r/pull/+5", std::nullopt},
        {"https://h.example/o/r/pull/12a", std::nullopt},
        {"https://h.example/o/r/pull/9223372036854775808", std::nullopt},
        {"https://h.example/o/r/pull", std::nullopt},
        {"ftp://h.example/o/r/pull/1", std::nullopt},
        {"https:///o/r/pull/1", std::nullopt},
        {"/o/r/pull/1", std::nullopt},
        {"owner/repo#1", std::nullopt},
        {"https://h.example:99999/o/r/pull/1", std::nullopt},
        {"https://h example/o/r/pull/1", std::nullopt},
        {"", std::nullopt},
        {"  \n", std::nullopt},
    };
    // Numbers must be plain digits with a value from 1 to 9223372036854775807, the largest signed
    // 64-bit integer. So "007" gives 7, while "00", "+5", "12a" and a value one higher than the
    // maximum give nullopt instead of a wrapped or partly read number.
    for (const auto& c : cases) EXPECT_EQ(PRKey::fromText(c.text), c.expected) << c.text;
}

TEST(PRKey, SplitHostPort) {
    using HP = PRKey::HostPort;
    // Two levels of optional are in play: an outer nullopt means the host is refused, while an
    // inner one means it is accepted and has no port.
    struct Case {
        std::string host;
        std::optional<HP> expected;
    };
    // A colon followed by nothing or by letters is not taken as a port, so "box:" and "box:abc"
    // come back whole. Text that starts like a number but is not a valid port is refused, as with
    // "80a", "-1" and 65536. Range alone does not decide: "000080" has the value 80 and is refused
    // too. The zero in "box:0" is accepted.
    const std::vector<Case> cases = {
        {"box", HP{"box", std::nullopt}},
        {"box:8443", HP{"box", 8443}},
        {"box:0", HP{"box", 0}},
        {"box:65535", HP{"box", 65535}},
        {"[::1]", HP{"[::1]", std::nullopt}},
        {"[::1]:8080", HP{"[::1]", 8080}},
        {"box:", HP{"box:", std::nullopt}},
        {"box:abc", HP{"box:abc", std::nullopt}},
        {"box:65536", std::nullopt},
        {"box:000080", std::nullopt},
        {"box:80a", std::nullopt},
        {"box:-1", std::nullopt},
        {"box:+1", std::nullopt},
        {"box:\u0663", std::nullopt},  // ARABIC-INDIC DIGIT THREE
    };
    for (const auto& c : cases) EXPECT_EQ(PRKey::splitHostPort(c.host), c.expected) << c.host;
}

TEST(PRKey, WebURL) {
    struct Case {
        PRKey key;
        std::string expected;
    };
    // Taken from the function, so the table does not repeat the address. It is the expected result
    // for hosts whose port is unusable: webURL() returns a URL instead of failing, and callers can
    // compare against this value. "box:abc" lands here too, although splitHostPort accepts it as a
    // host without a port.
    const std::string fallback = PRKey::fallbackURL().absoluteString();
    const std::vector<Case> cases = {
        {PRKey(Forge::github, "github.com", "owner/repo", 42), "https://github.com/owner/repo/pull/42"},
        {PRKey(Forge::gitlab, "box:8443", "group/app", 5), "https://box:8443/group/app/-/merge_requests/5"},
        {PRKey(Forge::gitlab, "[::1]:8080", "g/a", 5), "https://[::1]:8080/g/a/-/merge_requests/5"},
        {PRKey(Forge::github, "::1", "o/r", 1), "https://[::1]/o/r/pull/1"},
        {PRKey(Forge::github, "h.example", "o/r x", 1), "https://h.example/o/r%20x/pull/1"},
        {PRKey(Forge::gitlab, "box:65536", "g/a", 5), fallback},
        {PRKey(Forge::gitlab, "box:123456", "g/a", 5), fallback},
        {PRKey(Forge::gitlab, "box:12ab", "g/a", 5), fallback},
        {PRKey(Forge::gitlab, "box:abc", "g/a", 5), fallback},
    };
    for (const auto& c : cases) EXPECT_EQ(c.key.webURL().absoluteString(), c.expected) << c.key.host;

    // The string comparison above cannot show how the URL is split up; here the port must be a
    // separate component and not remain part of the host.
    const URL url = PRKey(Forge::gitlab, "box:8443", "group/app", 5).webURL();
    EXPECT_EQ(url.host(), "box");
    EXPECT_EQ(url.port(), 8443);
    EXPECT_EQ(url.path(), "/group/app/-/merge_requests/5");

    EXPECT_EQ(PRKey::fallbackURL().scheme(), "https");
    // The .invalid top-level domain is reserved and does not resolve, so opening the fallback
    // cannot lead to somebody's real server.
    EXPECT_TRUE(PRKey::fallbackURL().host()->ends_with(".invalid"));
}

TEST(PRKey, WebURLParsesBackToTheSameKey) {
    // Port 80 is the delicate case: webURL() writes https, where 80 is not the default, so reading
    // the URL back must keep it or the key would change.
    for (const PRKey& key :
         {PRKey(Forge::github, "github.com", "o/r", 1), PRKey(Forge::gitlab, "[fe80::1]:8443", "g/sub/p", 77),
          PRKey(Forge::gitlab, "gitlab.example:80", "g/p", 2)}) {
        EXPECT_EQ(PRKey::fromWebURL(key.webURL()), key) << key.host;
    }
}

TEST(PRKeyJSON, RoundTripsInBothDateStylesWithHostNormalised) {
    // The number is 2^53 + 1, the first whole number a double cannot hold; passing through one
    // would turn it into 9007199254740992 and break the comparison.
    const PRKey key(Forge::gitlab, "gitlab.example:8443", "group/sub/app", 9007199254740993);
    // A key contains no date, so both styles must produce the same JSON.
    for (DateStyle style : {DateStyle::secondsSince2001, DateStyle::iso8601}) {
        const JSONValue json = toJSON(key, style);
        EXPECT_EQ(json, parseJSON(R"({"forge":"gitlab","host":"gitlab.example:8443","repo":"group/sub/app",)"
                                  R"("number":9007199254740993})"));
        // Through text, so the exact 64-bit number must survive the writer and the reader.
        EXPECT_EQ(fromJSON<PRKey>(parseJSON(writeJSON(json, JSONStyle::file)), style), key);
    }
    // Unknown members such as "extra" are ignored, and the host is normalised on reading, so an
    // unusual spelling in stored data still gives the usual key.
    const auto decoded = fromJSON<PRKey>(
        parseJSON(R"({"forge":"github","host":"  GitHub.COM:443 ","repo":"o/r","number":3,"extra":true})"),
        DateStyle::secondsSince2001);
    EXPECT_EQ(decoded, PRKey(Forge::github, "github.com", "o/r", 3));
}

TEST(PRKeyJSON, RefusesMissingKeysWrongTypesAndUnknownForges) {
    // The first four texts each lack one member, the next two name forges that are not raw values,
    // and the rest have a wrong type: a string or fraction as the number, null as the host, a
    // number as the repo, and an array in place of the object.
    const std::vector<std::string> bad = {
        R"({"host":"h","repo":"o/r","number":1})",
        R"({"forge":"github","repo":"o/r","number":1})",
        R"({"forge":"github","host":"h","number":1})",
        R"({"forge":"github","host":"h","repo":"o/r"})",
        R"({"forge":"GitHub","host":"h","repo":"o/r","number":1})",
        R"({"forge":"bitbucket","host":"h","repo":"o/r","number":1})",
        R"({"forge":"github","host":"h","repo":"o/r","number":"1"})",
        R"({"forge":"github","host":"h","repo":"o/r","number":1.5})",
        R"({"forge":"github","host":null,"repo":"o/r","number":1})",
        R"({"forge":"github","host":"h","repo":7,"number":1})",
        R"(["github","h","o/r",1])",
    };
    for (const auto& text : bad) {
        EXPECT_THROW(fromJSON<PRKey>(parseJSON(text), DateStyle::iso8601), DecodingError) << text;
    }
    // EXPECT_THROW would check the exception's type alone, so the error is caught by hand to look
    // at its kind and path.
    try {
        fromJSON<std::vector<PRKey>>(parseJSON(R"([{"forge":"github","host":"h","repo":"o/r","number":1},)"
                                               R"({"forge":"github","host":"h","repo":"o/r"}])"),
                                     DateStyle::iso8601);
        // Reached when nothing was thrown; without it the test would pass with no check made.
        FAIL() << "decoded a key without a number";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound);
        // Array positions count from zero, so [1] is the second key, the one without a number.
        EXPECT_EQ(error.path(), "[1].number");
    }
}

TEST(SourceJSON, RoundTripsAndNormalisesHost) {
    const Source source(Forge::gitlab, "gitlab.example:8443", "Group/Sub");
    for (DateStyle style : {DateStyle::secondsSince2001, DateStyle::iso8601}) {
        EXPECT_EQ(toJSON(source, style),
                  parseJSON(R"({"forge":"gitlab","host":"gitlab.example:8443","owner":"Group/Sub"})"));
        EXPECT_EQ(fromJSON<Source>(toJSON(source, style), style), source);
    }
    // The host is normalised on reading, but the spaces around the owner are kept, just as the
    // constructor keeps them for a repo.
    EXPECT_EQ(fromJSON<Source>(parseJSON(R"({"forge":"github","host":" GITHUB.com:443","owner":" Acme "})"),
                               DateStyle::iso8601),
              Source(Forge::github, "github.com", " Acme "));
    // The default host applies to the constructor, not to JSON: a source without a host member is
    // refused instead of being given github.com.
    EXPECT_THROW(fromJSON<Source>(parseJSON(R"({"forge":"github","owner":"a"})"), DateStyle::iso8601),
                 DecodingError);
}

}  // namespace
}  // namespace tarnwell
