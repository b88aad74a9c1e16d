/*
 * Drives the add-by-URL popover with a backend that fails every add, and checks that the error
 * label is shown in full. For each look it builds a new button and popover, submits two addresses
 * in turn and measures the label after each. The backend's callbacks and the test share `error`
 * and `attempt`, which are declared before the button so that they outlive it.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>
#include <string>

#include "DesktopSession.h"
#include "Tarnwell/UI/Lists/AddPullRequestButton.h"
#include "Tarnwell/UI/Lists/AddPullRequestForm.h"
#include "TextFit.h"
#include "support/UITest.h"

namespace tarnwell::ui::test {
namespace {

// The add-by-URL popover grows with its error and shows all of it, after the first failed add and after
// every later one, under every look.
class AddPopoverTests : public DesktopTest {};

TEST_F(AddPopoverTests, ShowsEveryErrorWhole) {
    for (const Look& look : {Look{false, 0, false}, Look{true, 15, false}, Look{false, 0, true}}) {
        SCOPED_TRACE(look.name());
        applyLook(look);
        std::optional<std::string> error;
        AddPullRequestForm::Backend backend;
        backend.isAdding = [] { return false; };
        backend.error = [&] { return error; };
        backend.clearError = [&] { error.reset(); };
        int attempt = 0;
        backend.add = [&](const std::string&, AppModel::AddCompletion done) {
            ++attempt;
            // The first failure is short and the later one long, so the popover, already sized for
            // one error, has to grow again for the next.
            error = attempt == 1 ? std::string("That is not a pull request address.")
                                 : std::string(
                                       "gh could not read acme/rocket#7: HTTP 404: Could not resolve to a "
                                       "PullRequest with the number of 7. Check the address and that "
                                       "you are signed in to github.com with gh auth login.");
            // The completion runs inside submit(), after `error` is set, so a form that asks the
            // backend from within it finds the new text.
            done(std::nullopt, std::make_exception_ptr(std::runtime_error(*error)));
        };
        QWidget host;
        host.resize(400, 200);
        showAndWait(&host);
        AddPullRequestButton button(nullptr, &host);
        button.setBackend(backend);
        button.show();
        AddPullRequestForm* form = button.present();
        ASSERT_NE(form, nullptr);
        QWidget* popover = form->window();
        showAndWait(popover);
        auto* field = findWidget<QLineEdit>(form, "addURLField");
        auto* text = findWidget<QLabel>(form, "addErrorText");
        // The addresses do not decide the outcome; the attempt count does.
        for (const char* url : {"https://example.com/nothing", "https://github.com/acme/rocket/pull/7"}) {
            SCOPED_TRACE(url);
            field->setText(QString::fromUtf8(url));
            form->submit();
            ASSERT_TRUE(processEventsUntil([&] { return text->isVisible(); })) << "no error shown";
            waitForPaint(popover);
            // heightForWidth is the height the wrapped text needs at its present width: if that is
            // 72 pixels, a label 54 high would hide lines.
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the error shows in part";
            for (const std::string& cut : cutTexts(popover)) ADD_FAILURE() << "cut: " << cut;
            // A label of full height can still reach past the popover's edge, so its rectangle is
            // also compared in the popover's coordinates.
            EXPECT_TRUE(popover->rect().contains(QRect(text->mapTo(popover, QPoint(0, 0)), text->size())));
        }
        saveScreen(popover, "AddPopover-error-" + look.name() + "-" + ratioName());
        popover->close();
    }
}

}  // namespace
}  // namespace tarnwell::ui::test
