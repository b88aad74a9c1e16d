#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "TarnwellCore/Support/URL.h"

using tarnwell::percentDecode;
using tarnwell::percentEncode;
using tarnwell::URL;
using tarnwell::URLCharacterSet;
using tarnwell::URLParts;

namespace {

URL parsed(std::string_view text) {
    auto url = URL::parse(text);
    if (!url) {
        ADD_FAILURE() << "does not parse: " << text;
        return URL{};
    }
    return *url;
}

TEST(URLTests, ParseAcceptsRFC3986AndRefusesEverythingElse) {
    const std::vector<std::string> accepted = {
        "",
        "https://github.com/owner/repo/pull/42",
        "HTTPS://GitHub.COM:443/o/r/pull/1?tab=files#diff",
        "http://[::1]:8080/x",
        "http://[fe80::1:443]/",
        "http://[::FFFF:1.2.3.4]/",
        "http://[v1.future]/",
        "http://127.0.0.1:0/",
        "http://host:/",
        "http://host:65536/",
        "http://xn--bcher-kva.example/",
        "http://b%C3%BCcher.example/",
        "http://user:pass@host/",
        "file:///tmp/a%20b",
        "mailto:someone@example.com",
        "/absolute/path",
        "relative/path",
        "../x",
        "//other/host",
        "?query",
        "#fragment",
        "https://h/p?a=1&b=2#frag/ment?",
    };
    for (const auto& text : accepted) {
        const auto url = URL::parse(text);
        ASSERT_TRUE(url.has_value()) << text;
        EXPECT_EQ(url->absoluteString(), text);
    }

    const std::vector<std::string> refused = {
        "https://github.com/a b",
        " https://github.com/",
        "https://github.com/\n",
        "https://bücher.example/",
        "https://example.com/👍",
        "https://h/%zz",
        "https://h/%4",
        "http://[::1/",
        "http://::1/",
        "http://[fe80::1%eth0]/",
        "https://h/a?b#c#d",
        "https://h/<script>",
        "https://h/a\\b",
        ":no-scheme",
        "1http://h/",
        "http://h:port/",
        std::string("http://h/\0", 10),
    };
    for (const auto& text : refused) {
        EXPECT_FALSE(URL::parse(text).has_value()) << text;
    }
}

TEST(URLTests, Components) {
    const URL url = parsed("HTTPS://alice:secret@GitHub.COM:8443/Owner/My%20Repo/pull/42/?tab=files%20x#L10");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.host(), "GitHub.COM");
    EXPECT_EQ(url.port(), 8443);
    EXPECT_EQ(url.user(), "alice");
    EXPECT_EQ(url.path(), "/Owner/My Repo/pull/42/");
    EXPECT_EQ(url.percentEncodedPath(), "/Owner/My%20Repo/pull/42/");
    EXPECT_EQ(url.pathComponents(), (std::vector<std::string>{"Owner", "My Repo", "pull", "42"}));
    EXPECT_EQ(url.query(), "tab=files%20x");
    EXPECT_EQ(url.fragment(), "L10");
    EXPECT_FALSE(url.isFileURL());
    EXPECT_FALSE(url.isRelative());

    const URL bare = parsed("https://h");
    EXPECT_EQ(bare.path(), "");
    EXPECT_TRUE(bare.pathComponents().empty());
    EXPECT_EQ(bare.port(), std::nullopt);
    EXPECT_EQ(bare.query(), std::nullopt);
    EXPECT_EQ(bare.fragment(), std::nullopt);
    EXPECT_EQ(bare.user(), std::nullopt);

    const URL emptyParts = parsed("https://h/?#");
    EXPECT_EQ(emptyParts.path(), "/");
    EXPECT_EQ(emptyParts.query(), "");
    EXPECT_EQ(emptyParts.fragment(), "");

    const URL relative = parsed("//other/host");
    EXPECT_EQ(relative.scheme(), "");
    EXPECT_TRUE(relative.isRelative());
    EXPECT_EQ(relative.host(), "other");
    EXPECT_EQ(relative.path(), "/host");

    const URL empty = parsed("");
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty, URL{});
    EXPECT_EQ(empty.host(), std::nullopt);
    EXPECT_EQ(empty.path(), "");

    const URL noAuthority = parsed("mailto:someone@example.com");
    EXPECT_EQ(noAuthority.host(), std::nullopt);
    EXPECT_EQ(noAuthority.path(), "someone@example.com");
}

// A URL keeps its components as places in its text: each one reads back exactly as the reader found it,
// also where the same text occurs more than once, or a component is empty or missing.
TEST(URLTests, EveryComponentReadsBackAsTheReaderFoundIt) {
    for (const std::string text : {
             "https://github.com/acme/app/pull/1",
             "HTTPS://alice:secret@GitHub.COM:8443/Owner/My%20Repo/pull/42/?tab=files%20x#L10",
             "http://a/a?a#a",
             "http://h:/p",
             "http://[::1]:80/x?y",
             "http://[v1.fe]/",
             "file:///tmp/a%20b",
             "file://localhost/etc",
             "//other/host",
             "a/b/../c",
             "mailto:someone@example.com",
             "https://h/?#",
             "https://h",
             "?q",
             "#f",
             "",
         }) {
        SCOPED_TRACE(text);
        const auto reader = tarnwell::url_syntax::parseReference(text);
        ASSERT_TRUE(reader.has_value());
        const URL url = parsed(text);
        EXPECT_EQ(url.absoluteString(), text);
        EXPECT_EQ(url.isRelative(), reader->scheme.empty());
        EXPECT_EQ(url.host(), reader->host);
        EXPECT_EQ(url.portText(), reader->portText);
        EXPECT_EQ(url.percentEncodedPath(), reader->path);
        EXPECT_EQ(url.query(), reader->query);
        EXPECT_EQ(url.fragment(), reader->fragment);
        const URL copy = url;
        EXPECT_EQ(copy, url);
        EXPECT_EQ(copy.percentEncodedPath(), reader->path);
    }
}

TEST(URLTests, HostsAreReportedWithoutBracketsAndAsWritten) {
    struct HostCase {
        std::string text;
        std::optional<std::string> host;
    };
    const std::vector<HostCase> cases = {
        {"http://[::1]:8080/x", "::1"},
        {"http://[FE80::1:443]/", "FE80::1:443"},
        {"http://[v1.future]/", "v1.future"},
        {"http://127.0.0.1/", "127.0.0.1"},
        {"http://xn--bcher-kva.example/", "xn--bcher-kva.example"},
        {"http://b%C3%BCcher.example/", "b%C3%BCcher.example"},
        {"file:///tmp", ""},
        {"/no/authority", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsed(c.text).host(), c.host) << c.text;
    }
}

TEST(URLTests, PortEdgeCases) {
    struct PortCase {
        std::string text;
        std::optional<int> port;
        std::optional<std::string> portText;
        bool invalid;
    };
    const std::vector<PortCase> cases = {
        {"http://h/", std::nullopt, std::nullopt, false},
        {"http://h:0/", 0, "0", false},
        {"http://h:80/", 80, "80", false},
        {"http://h:0080/", 80, "0080", false},
        {"http://h:65535/", 65535, "65535", false},
        {"http://h:65536/", std::nullopt, "65536", true},
        {"http://h:99999999999999999999/", std::nullopt, "99999999999999999999", true},
        {"http://h:/", std::nullopt, "", false},  // an empty port means no port
        {"http://[::1]:443/", 443, "443", false},
        {"http://[::1]/", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const URL url = parsed(c.text);
        EXPECT_EQ(url.port(), c.port) << c.text;
        EXPECT_EQ(url.portText(), c.portText) << c.text;
        EXPECT_EQ(url.hasInvalidPort(), c.invalid) << c.text;
    }
}

TEST(URLTests, PathComponentsDecodeAndDropEmptySegments) {
    EXPECT_EQ(parsed("https://h//group//sub/project/-/merge_requests/7/").pathComponents(),
              (std::vector<std::string>{"group", "sub", "project", "-", "merge_requests", "7"}));
    // An encoded slash belongs to its segment.
    EXPECT_EQ(parsed("https://h/a%2Fb/c").pathComponents(), (std::vector<std::string>{"a/b", "c"}));
    EXPECT_EQ(parsed("https://h/a%2Fb/c").path(), "/a/b/c");
    EXPECT_EQ(parsed("https://h/%F0%9F%91%8D").path(), "/👍");
    EXPECT_EQ(parsed("relative/p%25th").pathComponents(), (std::vector<std::string>{"relative", "p%th"}));
}

TEST(URLTests, FromPartsBuildsAndEncodes) {
    struct Build {
        URLParts parts;
        std::optional<std::string> expected;
    };
    const std::vector<Build> cases = {
        {{"https", "box", 8443, "/group/app/-/merge_requests/5", {}, {}},
         "https://box:8443/group/app/-/merge_requests/5"},
        {{"https", "::1", 8080, "/o/r/pull/1", {}, {}}, "https://[::1]:8080/o/r/pull/1"},
        {{"https", "[::1]", {}, "/", {}, {}}, "https://[::1]/"},
        {{"https", "h", 0, "", {}, {}}, "https://h:0"},
        {{"https", "h", 65535, "", {}, {}}, "https://h:65535"},
        {{"https", "h", 65536, "", {}, {}}, std::nullopt},
        {{"https", "h", -1, "", {}, {}}, std::nullopt},
        {{"https", "h", {}, "/my repo/ä#?%", {}, {}}, "https://h/my%20repo/%C3%A4%23%3F%25"},
        {{"https", "h", {}, "/p", "q=a b&x=%2F", "frag ment"}, "https://h/p?q=a%20b&x=%2F#frag%20ment"},
        {{"https", "h", {}, "/p", "100%", {}}, "https://h/p?100%25"},
        {{"https", "h", {}, "/p", "", ""}, "https://h/p?#"},
        {{"https", "bücher.example", {}, "/", {}, {}}, "https://b%C3%BCcher.example/"},
        {{"https", "box:abc", {}, "/", {}, {}}, std::nullopt},   // not an IPv6 literal
        {{"https", "h", {}, "relative", {}, {}}, std::nullopt},  // a path beside a host starts with "/"
        {{"file", "", {}, "/tmp/x", {}, {}}, "file:///tmp/x"},
        {{"mailto", {}, {}, "a@b.example", {}, {}}, "mailto:a@b.example"},
        {{"", {}, {}, "a:b/c", {}, {}}, "a%3Ab/c"},   // the colon must not make a scheme
        {{"", {}, {}, "//x", {}, {}}, std::nullopt},  // would read as an authority
        {{"", {}, 80, "/x", {}, {}}, std::nullopt},   // a port needs a host
        {{"1x", "h", {}, "", {}, {}}, std::nullopt},  // bad scheme
        {{"", {}, {}, "", {}, {}}, ""},
    };
    for (const auto& c : cases) {
        const auto url = URL::fromParts(c.parts);
        EXPECT_EQ(url.has_value(), c.expected.has_value())
            << (url ? url->absoluteString() : std::string("nothing")) << " for path " << c.parts.path;
        if (url && c.expected) {
            EXPECT_EQ(url->absoluteString(), *c.expected);
        }
    }
}

TEST(URLTests, FromPartsRoundTripsParsedURLs) {
    for (const std::string text :
         {"https://github.com/o/r/pull/42?tab=files&x=%2F#L1", "http://[::1]:8080/a%20b/c", "https://h:0/",
          "file:///tmp/x%20y", "https://b%C3%BCcher.example/%F0%9F%91%8D", "https://h",
          "mailto:a@b.example"}) {
        const URL url = parsed(text);
        const auto rebuilt =
            URL::fromParts({url.scheme(), url.host(), url.port(), url.path(), url.query(), url.fragment()});
        ASSERT_TRUE(rebuilt.has_value()) << text;
        EXPECT_EQ(*rebuilt, url) << rebuilt->absoluteString();
    }
}

TEST(URLTests, ResolvingFollowsRFC3986) {
    // The normal and abnormal examples of RFC 3986 section 5.4.
    const URL base = parsed("http://a/b/c/d;p?q");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"./../g", "http://a/b/g"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"http:g", "http:g"},
    };
    for (const auto& [reference, expected] : cases) {
        const auto resolved = base.resolving(reference);
        ASSERT_TRUE(resolved.has_value()) << reference;
        EXPECT_EQ(resolved->absoluteString(), expected) << reference;
    }

    const URL pr = parsed("https://github.com/owner/repo/pull/42");
    EXPECT_EQ(pr.resolving("../x")->absoluteString(), "https://github.com/owner/repo/x");
    const auto other = pr.resolving("//other/host");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->absoluteString(), "https://other/host");
    EXPECT_EQ(other->host(), "other");
    EXPECT_EQ(parsed("http://[::1]:8080/a/b").resolving("c")->absoluteString(), "http://[::1]:8080/a/c");

    EXPECT_EQ(parsed("http://u@[v1.x]:1/a").resolving("b?c")->absoluteString(), "http://u@[v1.x]:1/b?c");
    EXPECT_EQ(parsed("http://a").resolving("g")->absoluteString(), "http://a/g");
    // A path without authority must not come out starting with "//".
    EXPECT_EQ(parsed("x:/a/b").resolving("..//g")->absoluteString(), "x:/.//g");
    EXPECT_EQ(parsed("x:/a/b").resolving("..//g")->host(), std::nullopt);

    EXPECT_FALSE(pr.resolving("a b").has_value());
    EXPECT_FALSE(parsed("relative/base").resolving("x").has_value());
}

TEST(URLTests, FileURLs) {
    const auto url = URL::fileURL("/tmp/dir with space/ä#1.txt");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->absoluteString(), "file:///tmp/dir%20with%20space/%C3%A4%231.txt");
    EXPECT_TRUE(url->isFileURL());
    EXPECT_EQ(url->filePath(), "/tmp/dir with space/ä#1.txt");

    EXPECT_FALSE(URL::fileURL("relative/path").has_value());
    EXPECT_FALSE(URL::fileURL("").has_value());
    EXPECT_FALSE(URL::fileURL(std::string("/a\0b", 4)).has_value());

    EXPECT_EQ(parsed("FILE://localhost/etc/hosts").filePath(), "/etc/hosts");
    EXPECT_EQ(parsed("file:/etc/hosts").filePath(), "/etc/hosts");
    EXPECT_EQ(parsed("file://remote/etc/hosts").filePath(), std::nullopt);
    EXPECT_EQ(parsed("file:///a%00b").filePath(), std::nullopt);
    EXPECT_EQ(parsed("https://h/etc/hosts").filePath(), std::nullopt);
}

TEST(URLTests, PercentEncodingSets) {
    const std::string all = "aZ09-._~!$&'()*+,;=:@/?# %é";
    EXPECT_EQ(percentEncode(all, URLCharacterSet::unreserved),
              "aZ09-._~%21%24%26%27%28%29%2A%2B%2C%3B%3D%3A%40%2F%3F%23%20%25%C3%A9");
    EXPECT_EQ(percentEncode(all, URLCharacterSet::pathSegment), "aZ09-._~!$&'()*+,;=:@%2F%3F%23%20%25%C3%A9");
    EXPECT_EQ(percentEncode(all, URLCharacterSet::path), "aZ09-._~!$&'()*+,;=:@/%3F%23%20%25%C3%A9");
    EXPECT_EQ(percentEncode(all, URLCharacterSet::query), "aZ09-._~!$&'()*+,;=:@/?%23%20%25%C3%A9");
    EXPECT_EQ(percentEncode(all, URLCharacterSet::queryValue),
              "aZ09-._~!$%26'()*%2B,%3B%3D:@/?%23%20%25%C3%A9");
    EXPECT_EQ(percentEncode("group/sub/project", URLCharacterSet::unreserved), "group%2Fsub%2Fproject");
    EXPECT_EQ(percentEncode("", URLCharacterSet::path), "");

    EXPECT_EQ(percentDecode("a%20b%2f%C3%A9"), "a b/é");
    EXPECT_EQ(percentDecode("100%"), "100%");
    EXPECT_EQ(percentDecode("%zz%4"), "%zz%4");
    EXPECT_EQ(percentDecode("%FF"), "\xFF");
    EXPECT_EQ(percentDecode(percentEncode(all, URLCharacterSet::unreserved)), all);
}

TEST(URLTests, EqualityAndHashingFollowTheText) {
    EXPECT_EQ(parsed("https://h/a"), parsed("https://h/a"));
    EXPECT_NE(parsed("https://h/a"), parsed("HTTPS://h/a"));
    EXPECT_NE(parsed("https://h/a"), parsed("https://h/a/"));
    const std::unordered_set<URL> set = {parsed("https://h/a"), parsed("https://h/a"), parsed("https://h/b")};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
