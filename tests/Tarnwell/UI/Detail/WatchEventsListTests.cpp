/*
 * Tests the list of watch events and its rows: the placeholder and caption, the texts for each
 * kind of event, the resend signal, the comment avatars and the reaction to a palette change.
 * Hand-built events go in through setEvents, and the rows come back in the same order, so a row
 * index matches an event index. Labels and buttons are found by object name. The avatar loader is
 * set through a static call and shared by the avatar widgets, so the test that installs one also
 * removes it.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tarnwell/UI/Common/AvatarWidget.h"
#include "Tarnwell/UI/Detail/CommandRow.h"
#include "Tarnwell/UI/Detail/WatchEventRow.h"
#include "Tarnwell/UI/Detail/WatchEventsList.h"
#include "Tarnwell/UI/Shell/QtMainExecutor.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

class WatchEventsListTests : public test::UITest {};

// The sequence number identifies the event and is what a resend request reports back. Delivery
// time and resend flag keep their defaults, so an event counts as waiting until a test sets them.
WatchEvent event(std::int64_t seq, WatchEventKind kind) {
    WatchEvent result;
    result.seq = seq;
    result.kind = std::move(kind);
    result.at = Date::now();
    return result;
}

QString text(QWidget* root, const char* name) {
    return test::findWidget<QLabel>(root, name)->text();
}

TEST_F(WatchEventsListTests, EmptyListShowsPlaceholderAndCaption) {
    WatchEventsList list;
    list.setEvents({});
    list.setCaption("Sent to 2 agent sessions");
    // Must come before the visibility checks, since isVisible is false for children of a window
    // that has not been shown.
    list.show();
    EXPECT_TRUE(test::findWidget<QLabel>(&list, "empty")->isVisible());
    EXPECT_EQ(text(&list, "empty"), QStringLiteral("No events yet"));
    EXPECT_TRUE(test::findWidget<QLabel>(&list, "caption")->isVisible());
    EXPECT_EQ(text(&list, "caption"), QStringLiteral("Sent to 2 agent sessions"));
    // No caption hides the label instead of removing it, so it can still be looked up afterwards.
    list.setCaption(std::nullopt);
    EXPECT_FALSE(test::findWidget<QLabel>(&list, "caption")->isVisible());
}

TEST_F(WatchEventsListTests, RowsShowDeliveryAndResendTheirOwnEvent) {
    PRComment comment;
    // Author and body both contain tags, to tell escaped rich text from plain text. The blank line
    // in the body shows how line breaks are folded.
    comment.author = "octo<b>";
    comment.body = "First line\n\nsecond <i>line</i>";
    comment.path = "src/main.cpp";
    WatchEvent commented = event(7, WatchEventKind::Comment{comment});
    commented.deliveredAt = Date::now();
    WatchEvent queued = event(8, WatchEventKind::ChecksFailed{std::string(40, 'f')});
    queued.deliveredAt = Date::now();
    // The event is both delivered and queued for a resend. The queued state wins, as the delivery
    // text of the second row shows.
    queued.resendRequested = true;
    WatchEvent waiting = event(9, WatchEventKind::Merged{});

    WatchEventsList list;
    // Keeps one set per emission, so a size of 1 proves that a click emits the signal once, and
    // the set shows which events it named.
    std::vector<std::set<std::int64_t>> resent;
    QObject::connect(&list, &WatchEventsList::resendRequested,
                     [&](const std::set<std::int64_t>& seqs) { resent.push_back(seqs); });
    list.setEvents({commented, queued, waiting});
    list.resize(480, list.sizeHint().height());
    list.show();

    const auto rows = list.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(test::findWidget<QLabel>(&list, "empty")->isVisible());

    QLabel* headline = test::findWidget<QLabel>(rows[0], "headline");
    // The accessible name keeps the author as written, while the headline's text is markup and has
    // to carry the name escaped.
    EXPECT_EQ(headline->accessibleName(), QStringLiteral("octo<b> commented on src/main.cpp"));
    EXPECT_TRUE(headline->text().contains(QStringLiteral("octo&lt;b&gt;")));  // the author is never markup
    // The two line breaks become a single space. The tags stay as they are, because a plain text
    // label displays them literally.
    EXPECT_EQ(text(rows[0], "detail"), QStringLiteral("First line second <i>line</i>"));
    EXPECT_EQ(test::findWidget<QLabel>(rows[0], "detail")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(text(rows[0], "delivery").startsWith(QStringLiteral("Delivered")));

    // The 40 character commit id is cut to a short prefix.
    EXPECT_EQ(text(rows[1], "detail"), QStringLiteral("Commit ffffffffffff"));
    EXPECT_EQ(text(rows[1], "delivery"), QStringLiteral("Resend queued — waiting for an agent session"));
    EXPECT_EQ(text(rows[2], "delivery"), QStringLiteral("Waiting for an agent session"));
    // Uses findChild because absence is expected here: a merged event has no detail label at all,
    // not a hidden one.
    EXPECT_EQ(rows[2]->findChild<QLabel*>(QStringLiteral("detail")), nullptr);

    QPushButton* resend = test::findWidget<QPushButton>(rows[1], "resend");
    EXPECT_EQ(resend->toolTip(), QStringLiteral("Send this event to agent sessions again"));
    // Clicking in the second row must report 8 alone, not its neighbours 7 and 9.
    resend->click();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0], (std::set<std::int64_t>{8}));
    test::saveScreenshot(&list);

    // A new set of events replaces the old one instead of adding to it. The row pointers taken
    // above are not used past this call, as their rows may be gone.
    list.setEvents({waiting});
    EXPECT_EQ(list.rows().size(), 1u);
}

// A comment's marker is its author's avatar: the picture the app has loaded for that address, else the
// author's initial. Other kinds keep their symbol.
TEST_F(WatchEventsListTests, CommentMarkersShowTheAuthorsAvatar) {
    // A small picture is encoded to PNG in memory, so the loader has real image bytes to decode
    // without a file or a network.
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::magenta);
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer has to be open for writing before the image can be saved into it.
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const std::string bytes = png.toStdString();
    // The fetch function ignores the address and returns the same bytes each time. It captures
    // them by value, so it does not depend on this test's locals.
    AvatarWidget::setLoader(AvatarLoader::make([bytes](const URL&, std::stop_token) { return bytes; },
                                               AvatarWidget::decode, std::make_shared<QtMainExecutor>()));
    PRComment withPicture;
    withPicture.author = "bob";
    withPicture.authorAvatarURL = URL::parse("https://avatars.example/bob.png");
    PRComment withoutPicture;
    // No avatar address is set, so the row falls back to the initial, upper-cased: "carol" gives
    // "C".
    withoutPicture.author = "carol";

    WatchEventsList list;
    list.setEvents({event(1, WatchEventKind::Comment{withPicture}),
                    event(2, WatchEventKind::CommentEdited{withoutPicture}),
                    event(3, WatchEventKind::Conflicts{})});
    list.show();
    const auto rows = list.rows();
    ASSERT_EQ(rows.size(), 3u);
    auto* loaded = rows[0]->findChild<AvatarWidget*>(QStringLiteral("authorAvatar"));
    ASSERT_NE(loaded, nullptr);
    // The picture arrives asynchronously, so the test runs the event loop until it is there.
    EXPECT_TRUE(test::processEventsUntil([&] { return loaded->hasImage(); }));
    auto* initial = rows[1]->findChild<AvatarWidget*>(QStringLiteral("authorAvatar"));
    ASSERT_NE(initial, nullptr);
    EXPECT_FALSE(initial->hasImage());
    EXPECT_EQ(initial->initial(), QStringLiteral("C"));
    // A conflict has no author, so its row must not contain an avatar widget of any name.
    EXPECT_EQ(rows[2]->findChild<AvatarWidget*>(), nullptr);
    // The loader outlives the list because it is static; clearing it keeps this picture out of
    // later tests.
    AvatarWidget::setLoader(nullptr);
}

TEST_F(WatchEventsListTests, RowTextsFollowADarkPaletteSetOnAnAncestor) {
    PRComment comment;
    comment.author = "octo";
    comment.body = "Please rename this";
    // Stands in for the running app: the command is reported as not running, and reading its
    // output completes at once with an empty string, so the row needs no process.
    auto actions = std::make_shared<CommandActions>();
    actions->state = [](const AppModel::CommandKey&) { return CommandState{CommandState::NotRunning{}}; };
    actions->isStopping = [](const AppModel::CommandKey&) { return false; };
    actions->readOutput = [](const AppModel::CommandKey&, std::function<void(std::string)> done) {
        done({});
    };
    WatchCommand command;
    command.id = "test";
    command.label = "Run tests";
    command.run = "make test";
    command.workingDirectory = "/home/me/app";

    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    auto* eventRow = new WatchEventRow(event(1, WatchEventKind::Comment{comment}), &column);
    auto* commandRow = new CommandRow("w1", command, actions, &column);
    layout->addWidget(eventRow);
    layout->addWidget(commandRow);
    // The secondary and tertiary texts of both rows, whose colours the rows resolve themselves.
    const std::vector<QLabel*> labels = {test::findWidget<QLabel>(eventRow, "detail"),
                                         test::findWidget<QLabel>(eventRow, "time"),
                                         test::findWidget<QLabel>(commandRow, "commandLine"),
                                         test::findWidget<QLabel>(commandRow, "directory")};
    // Reads the colour from the label's own palette, which is where a row puts a colour it has
    // worked out. Lightness runs from 0 to 255, so 128 separates dark text from light text.
    auto lightness = [](QLabel* label) { return label->palette().color(QPalette::WindowText).lightness(); };
    for (QLabel* label : labels) EXPECT_LT(lightness(label), 128) << label->objectName().toStdString();

    QPalette dark;
    // Background lightness is 30 and text lightness 240, so a text colour kept from the light
    // palette would stay under 128 and fail.
    dark.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
    dark.setColor(QPalette::WindowText, QColor(0xF0, 0xF0, 0xF0));
    // Set on the parent only, and read back without running the event loop: the rows must
    // recompute their colours while the palette change is being delivered.
    column.setPalette(dark);
    for (QLabel* label : labels) EXPECT_GT(lightness(label), 128) << label->objectName().toStdString();
}

}  // namespace
}  // namespace tarnwell::ui
