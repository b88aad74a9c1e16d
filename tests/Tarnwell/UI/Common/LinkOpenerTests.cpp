/*
 * Pins down which links may be opened, first as a plain decision on a URL, then through an opener
 * whose two callbacks are replaced by recorders. Nothing is really launched and no dialog appears.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Tarnwell/UI/Common/LinkOpener.h"
#include "support/UITest.h"

namespace tarnwell::ui {
namespace {

using Decision = LinkOpener::Decision;

TEST(LinkOpenerTests, SchemePolicy) {
    struct Case {
        const char* url;
        Decision decision;
    };
    // A web link needs a host, and its scheme may be in any case. A file link is confirmed only
    // when its host is empty or localhost; another host is refused, as are all the other schemes
    // listed.
    const Case cases[] = {
        {"https://github.com/o/r/pull/1", Decision::open},
        {"http://localhost:3000/x", Decision::open},
        {"HTTPS://example.com", Decision::open},
        {"file:///home/me/notes.txt", Decision::confirm},
        {"file://localhost/tmp/x", Decision::confirm},
        {"file://fileserver/share/x", Decision::refuse},
        {"javascript:alert(1)", Decision::refuse},
        {"mailto:me@example.com", Decision::refuse},
        {"ssh://host/x", Decision::refuse},
        {"ftp://example.com/x", Decision::refuse},
        {"https:", Decision::refuse},
        {"http:///path-without-host", Decision::refuse},
        {"relative/path", Decision::refuse},
        {"", Decision::refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(LinkOpener::decide(QUrl(QString::fromUtf8(c.url))), c.decision);
    }
}

TEST(LinkOpenerTests, OpensWebLinksAtOnceAndFileLinksOnlyAfterConsent) {
    std::vector<QUrl> opened;
    std::vector<QUrl> asked;
    bool consent = false;
    // The first callback stands in for the launch and reports success; the second stands in for
    // the question and answers with the current value of consent.
    LinkOpener opener(
        [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        },
        [&](const QUrl& url, QWidget*) {
            asked.push_back(url);
            return consent;
        });

    EXPECT_TRUE(opener.open(QUrl("https://example.com/a")));
    EXPECT_TRUE(asked.empty());

    EXPECT_FALSE(opener.open(QUrl("file:///tmp/report.txt")));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(opened.size(), 1u);

    // The same link is asked about again, so the earlier no was not remembered.
    consent = true;
    EXPECT_TRUE(opener.open(QUrl("file:///tmp/report.txt")));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened.back(), QUrl("file:///tmp/report.txt"));

    // A refused link reaches neither callback: both counts stay at 2.
    EXPECT_FALSE(opener.open(QUrl("javascript:alert(1)")));
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(asked.size(), 2u);
}

}  // namespace
}  // namespace tarnwell::ui
