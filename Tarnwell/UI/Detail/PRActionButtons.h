#pragma once

#include <QWidget>
#include <memory>

#include "Tarnwell/AppModel/Detail/PRActionRules.h"
#include "Tarnwell/AppModel/Detail/PRActionState.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Model/PullRequest.h"

class QProgressBar;
class QPushButton;

namespace tarnwell::ui {

// Whether the app model's list store knows the pull request as someone else's, added by URL.
bool isAuthoredByOthers(const AppModel& model, const PRKey& key);

// What a pull request's action button does.
enum class PRButtonAction {
    // "Merge": asks for confirmation through the action state (the dialogs of the view merge).
    merge,
    // "Enable Auto-merge" or "Disable Auto-merge".
    autoMerge,
    // "Hide" or "Unhide" in the list store; the store reports its own save failures.
    hide,
    // "Remove" a pull request someone else opened and that was added by URL.
    remove,
    // Remove for someone else's added pull request, else hide.
    hideOrRemove,
};

// One action on a pull request: a button with title and symbol, or a small spinner while the app model
// has the action in flight. It follows the model by itself; `setIconOnly` drops the title where the row
// has no room for it. Hide needs no action state; the others share the view's.
class PRActionButton final : public QWidget {
    Q_OBJECT
  public:
    PRActionButton(PRButtonAction action, std::shared_ptr<AppModel> model, PullRequest pr,
                   std::shared_ptr<PRActionState> state, QWidget* parent = nullptr);
    ~PRActionButton() override;

    PRButtonAction action() const { return action_; }
    const PullRequest& pullRequest() const { return pr_; }
    void setPullRequest(PullRequest pr);
    // Reads the model again.
    void refresh();
    const ActionButtonContent& content() const { return content_; }

    void setIconOnly(bool iconOnly);
    bool isIconOnly() const { return iconOnly_; }
    // The width the button takes with its title, whichever way it is drawn now.
    int labelledWidth() const;

    QPushButton* button() const { return button_; }
    QProgressBar* progress() const { return progress_; }
    // The side of the symbol, grown with the button's font.
    int symbolSide() const;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    ActionButtonContent makeContent() const;
    void perform();
    void toggleHidden(AppModel& model);
    void apply();

    PRButtonAction action_;
    std::weak_ptr<AppModel> model_;
    PullRequest pr_;
    std::shared_ptr<PRActionState> state_;
    AppModel::ObserverID observer_ = 0;
    bool iconOnly_ = false;
    ActionButtonContent content_;
    QPushButton* button_;
    QProgressBar* progress_;
};

}  // namespace tarnwell::ui
