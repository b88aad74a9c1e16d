#pragma once

#include <QWidget>
#include <functional>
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

// One action on a pull request: a button with title and symbol, or a small spinner while the app model
// has the action in flight. It follows the model by itself; `setIconOnly` drops the title where the row
// has no room for it.
class PRActionButton : public QWidget {
    Q_OBJECT
  public:
    ~PRActionButton() override;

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

  protected:
    PRActionButton(std::shared_ptr<AppModel> model, PullRequest pr, std::shared_ptr<PRActionState> state,
                   const QString& objectName, bool prominent, QWidget* parent);

    virtual ActionButtonContent makeContent() const = 0;
    virtual void perform() = 0;
    void changeEvent(QEvent* event) override;

    std::shared_ptr<AppModel> model() const { return model_.lock(); }
    const std::shared_ptr<PRActionState>& state() const { return state_; }

  private:
    void apply();

    std::weak_ptr<AppModel> model_;
    PullRequest pr_;
    std::shared_ptr<PRActionState> state_;
    AppModel::ObserverID observer_ = 0;
    bool prominent_;
    bool iconOnly_ = false;
    ActionButtonContent content_;
    QPushButton* button_;
    QProgressBar* progress_;
};

// "Merge": asks for confirmation through the action state (the dialogs of the view merge).
class MergeButton final : public PRActionButton {
    Q_OBJECT
  public:
    MergeButton(std::shared_ptr<AppModel> model, PullRequest pr, std::shared_ptr<PRActionState> state,
                QWidget* parent = nullptr);

  protected:
    ActionButtonContent makeContent() const override;
    void perform() override;
};

// "Enable Auto-merge" or "Disable Auto-merge".
class AutoMergeButton final : public PRActionButton {
    Q_OBJECT
  public:
    AutoMergeButton(std::shared_ptr<AppModel> model, PullRequest pr, std::shared_ptr<PRActionState> state,
                    QWidget* parent = nullptr);

  protected:
    ActionButtonContent makeContent() const override;
    void perform() override;
};

// "Hide" or "Unhide" in the list store; the store reports its own save failures.
class HideButton final : public PRActionButton {
    Q_OBJECT
  public:
    HideButton(std::shared_ptr<AppModel> model, PullRequest pr, QWidget* parent = nullptr);

  protected:
    ActionButtonContent makeContent() const override;
    void perform() override;
};

// "Remove" a pull request someone else opened and that was added by URL.
class RemoveButton final : public PRActionButton {
    Q_OBJECT
  public:
    RemoveButton(std::shared_ptr<AppModel> model, PullRequest pr, std::shared_ptr<PRActionState> state,
                 QWidget* parent = nullptr);

  protected:
    ActionButtonContent makeContent() const override;
    void perform() override;
};

// `RemoveButton` for someone else's added pull request, else `HideButton`.
class HideOrRemoveButton final : public PRActionButton {
    Q_OBJECT
  public:
    using AuthoredByOthers = std::function<bool(const PRKey&)>;

    HideOrRemoveButton(std::shared_ptr<AppModel> model, PullRequest pr, std::shared_ptr<PRActionState> state,
                       QWidget* parent = nullptr);
    // Replaces the model's list store as the judge of whose pull request it is; empty restores it.
    void setAuthoredByOthers(AuthoredByOthers authoredByOthers);
    bool showsRemove() const;

  protected:
    ActionButtonContent makeContent() const override;
    void perform() override;

  private:
    AuthoredByOthers authoredByOthers_;
};

}  // namespace tarnwell::ui
