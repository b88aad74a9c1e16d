/*
 * Tests the form for adding a pull request, the button that presents it in a popup, and the
 * sidebar's sort menu. A fake backend takes the submitted address together with a completion and
 * holds on to it until the test calls finish. Each test thus decides when an add ends and can
 * inspect the form while it is running. The form reads progress and error through callbacks into
 * the fake, so the fake is declared first and outlives the widgets.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "Tarnwell/UI/Lists/AddPullRequestButton.h"
#include "Tarnwell/UI/Lists/SidebarSortMenu.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

using test::findWidget;

// The model's add state, driven by hand.
struct FakeAdds {
    bool adding = false;
    std::optional<std::string> error;
    int clears = 0;
    std::vector<std::string> urls;
    // Completion of the add in flight. There is room for one, so a test finishes an add before it
    // starts the next.
    AppModel::AddCompletion pending;

    // Callbacks in the order the form expects: is an add running, what is the error, clear the
    // error, start an add. They capture this, so the fake must stay where it is while a form uses
    // them.
    AddPullRequestForm::Backend backend() {
        return {[this] { return adding; }, [this] { return error; },
                [this] {
                    ++clears;
                    error.reset();
                },
                [this](const std::string& url, AppModel::AddCompletion done) {
                    urls.push_back(url);
                    adding = true;
                    // Stored and not called, which leaves the add running until finish.
                    pending = std::move(done);
                }};
    }
    // Ends the add as a success with a key or as a failure with a message. The flag and the error
    // are updated before the completion runs, so a form that reads them from inside it sees the
    // finished state.
    void finish(std::optional<PRKey> key, std::optional<std::string> failure = {}) {
        adding = false;
        error = failure;
        // Moved out before the call, so a completion that starts another add can store a new one
        // without overwriting the function being run.
        auto done = std::move(pending);
        // A null exception pointer means success; a failure carries the same message as the error
        // field.
        done(key, failure ? std::make_exception_ptr(std::runtime_error(*failure)) : nullptr);
    }
};

const PRKey addedKey(Forge::github, "github.com", "acme/rocket", 7);

class AddPullRequestFormTests : public test::UITest {};

TEST_F(AddPullRequestFormTests, SubmitsTheTextAsTypedAndShowsProgressThenTheError) {
    FakeAdds adds;
    AddPullRequestForm form(adds.backend());
    std::vector<PRKey> added;
    form.onAdded = [&](const PRKey& key) { added.push_back(key); };
    form.show();
    auto* field = findWidget<QLineEdit>(&form, "addURLField");
    auto* submit = findWidget<QPushButton>(&form, "addSubmit");
    EXPECT_FALSE(submit->isEnabled());
    // Blanks alone count as no address: the button stays disabled, and calling submit directly
    // does not reach the backend either.
    field->setText("   ");
    EXPECT_FALSE(submit->isEnabled());
    form.submit();
    EXPECT_TRUE(adds.urls.empty());

    field->setText(" https://github.com/acme/rocket/pull/7 ");
    EXPECT_TRUE(submit->isEnabled());
    // Emits the signal directly, covering submission by the Enter key without needing keyboard
    // focus.
    emit field->returnPressed();
    // The surrounding spaces reach the backend untouched; the form does not trim what it passes
    // on.
    ASSERT_EQ(adds.urls, std::vector<std::string>{" https://github.com/acme/rocket/pull/7 "});
    EXPECT_FALSE(field->isEnabled());
    EXPECT_FALSE(submit->isVisible());
    EXPECT_TRUE(findWidget(&form, "addProgress")->isVisible());
    // A second submit while the first add is running must be ignored, so the count stays at 1.
    form.submit();
    EXPECT_EQ(adds.urls.size(), 1u);

    // The message contains tags to prove that the label displays them as text. After the failure
    // the typed address is still in the field, ready to be corrected.
    adds.finish(std::nullopt, "<b>Not found</b>");
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(findWidget(&form, "addError")->isVisible());
    EXPECT_EQ(findWidget<QLabel>(&form, "addErrorText")->text(), "<b>Not found</b>");
    EXPECT_EQ(findWidget<QLabel>(&form, "addErrorText")->textFormat(), Qt::PlainText);
    EXPECT_EQ(field->text(), " https://github.com/acme/rocket/pull/7 ");
    test::saveScreenshot(&form);

    // Editing alone dismisses the error, before anything is submitted again.
    field->setText("https://github.com/acme/rocket/pull/7");
    EXPECT_FALSE(findWidget(&form, "addError")->isVisible());
    form.submit();
    adds.finish(addedKey);
    // Holds one key after two submits: the failed add did not report anything.
    EXPECT_EQ(added, std::vector<PRKey>{addedKey});
}

TEST_F(AddPullRequestFormTests, AnAddFinishingAfterThePopupClosedSelectsNothing) {
    FakeAdds adds;
    AddPullRequestButton button(nullptr);
    button.setBackend(adds.backend());
    std::vector<PRKey> selected;
    button.onSelect = [&](const PRKey& key) { selected.push_back(key); };
    button.show();

    AddPullRequestForm* form = button.present();
    ASSERT_NE(form, nullptr);
    findWidget<QLineEdit>(form, "addURLField")->setText("https://github.com/acme/rocket/pull/7");
    form->submit();
    // With the popup still open, success both selects the pull request and closes the popup.
    adds.finish(addedKey);
    EXPECT_EQ(selected, std::vector<PRKey>{addedKey});
    EXPECT_FALSE(button.isPresented());

    // The popup is dismissed at once, but its form goes away only when events run. Waiting here
    // ensures that the next present builds a new form, and that the old pointer is no longer used.
    ASSERT_TRUE(test::processEventsUntil([&] { return button.form() == nullptr; }));
    form = button.present();
    EXPECT_TRUE(findWidget<QLineEdit>(form, "addURLField")->text().isEmpty());
    findWidget<QLineEdit>(form, "addURLField")->setText("https://github.com/acme/rocket/pull/8");
    form->submit();
    // Closes the popup while the add is still running, and the wait below lets the form be
    // destroyed before the result arrives.
    form->window()->close();
    ASSERT_TRUE(test::processEventsUntil([&] { return button.form() == nullptr; }));
    // The completion now runs without its form. It must not touch the destroyed widget, and the
    // selection stays at the one key from the first add.
    adds.finish(PRKey(Forge::github, "github.com", "acme/rocket", 8));
    EXPECT_EQ(selected.size(), 1u);
}

// The popup was sized once, for the form without an error: a long error was cut off, and the field, disabled
// while the add ran, had lost the focus.
TEST_F(AddPullRequestFormTests, PopupGrowsForTheErrorAndTheFieldGetsTheFocusBack) {
    FakeAdds adds;
    AddPullRequestButton button(nullptr);
    button.setBackend(adds.backend());
    button.show();
    AddPullRequestForm* form = button.present();
    QWidget* popup = form->window();
    // A field can hold the keyboard focus only in an active window, and activation may take a few
    // events, hence the wait below.
    popup->activateWindow();
    auto* field = findWidget<QLineEdit>(form, "addURLField");
    ASSERT_TRUE(test::processEventsUntil([&] { return field->hasFocus(); }));
    // Baseline for both later comparisons: growth with the error and the return to the old size
    // without it.
    const int heightWithoutError = popup->height();

    field->setText("https://github.com/acme/rocket/pull/7");
    form->submit();
    // Submitting disables the field, and Qt takes the focus away from a disabled widget.
    EXPECT_FALSE(field->hasFocus());
    adds.finish(
        std::nullopt,
        "Could not find that pull request. Check that the address is complete, that the repository "
        "exists, and that your gh login can see it; private repositories need a token with repo scope.");
    QCoreApplication::processEvents();
    auto* errorText = findWidget<QLabel>(form, "addErrorText");
    ASSERT_TRUE(errorText->isVisible());
    // Every line of the wrapped error is inside the popup.
    EXPECT_GE(errorText->height(), errorText->heightForWidth(errorText->width()));
    // Maps the label's bottom edge into the popup's coordinates: a label at y 90 that is 60 high
    // ends at 150, which must not exceed the popup's height.
    EXPECT_LE(errorText->mapTo(popup, QPoint(0, errorText->height())).y(), popup->height());
    // Growth of more than one text line shows that the popup made room for a wrapped message, not
    // just a single line.
    EXPECT_GT(popup->height(), heightWithoutError + errorText->fontMetrics().lineSpacing());
    EXPECT_TRUE(test::processEventsUntil([&] { return field->hasFocus(); }));
    test::saveScreenshot(popup, "AddPullRequestForm-error");

    // Editing dismisses the error, and the popup shrinks back.
    field->setText("https://github.com/acme/rocket/pull/8");
    // Checked without running the event loop, so the popup has to shrink during the text change
    // itself.
    EXPECT_EQ(popup->height(), heightWithoutError);
}

TEST_F(AddPullRequestFormTests, SortMenuChecksTheCurrentOrderAndReportsAPick) {
    SidebarSortMenu sort(nullptr);
    EXPECT_EQ(sort.toolTip(), "Sort");
    std::vector<PRSortOrder> chosen;
    sort.onChosen = [&](PRSortOrder order) { chosen.push_back(order); };
    QStringList titles;
    QAction* created = nullptr;
    for (QAction* action : sort.menu()->actions()) {
        // Skips only separators without a text. The "Sort By" heading has one, so it is kept and
        // shows up in the list of titles.
        if (action->isSeparator() && action->text().isEmpty()) continue;
        titles << action->text();
        if (action->text() == "Date Created") created = action;
        // The menu starts on this order, before any pick has been made.
        if (action->text() == "Last Updated") EXPECT_TRUE(action->isChecked());
    }
    EXPECT_EQ(titles, (QStringList{"Sort By", "Last Updated", "Date Created"}));
    ASSERT_NE(created, nullptr);
    // Triggering the action does what a click on it would: the pick is reported once, and the
    // current order changes with it.
    created->trigger();
    EXPECT_EQ(chosen, std::vector{PRSortOrder::created});
    EXPECT_EQ(sort.current(), PRSortOrder::created);
}

}  // namespace
}  // namespace tarnwell::ui
