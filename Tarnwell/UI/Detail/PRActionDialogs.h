#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <string>

#include "Tarnwell/AppModel/Detail/PRActionState.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Model/PullRequest.h"

class QMessageBox;
class QWidget;

namespace tarnwell::ui {

// The merge confirmation and the failure alert of one pull request's actions, shown window-modal over
// the host widget while the action state asks for them. A row and the detail pane each attach one for
// their own action state.
class PRActionDialogs : public QObject {
    Q_OBJECT
  public:
    PRActionDialogs(std::shared_ptr<AppModel> model, PullRequest pr, std::shared_ptr<PRActionState> state,
                    QWidget* host);
    ~PRActionDialogs() override;

    // A newer state of the same pull request; the confirmation merges what is current when it is answered.
    void setPullRequest(PullRequest pr);
    // Replaces the model's merge (rows given their own operations, tests); empty restores it.
    void setMerge(PRActionState::Perform merge);

    // The open merge confirmation, if any.
    QMessageBox* mergeConfirmation() const;
    // The open failure alert, if any.
    QMessageBox* failureAlert() const;

  private:
    void sync();
    void showConfirmation();
    void showFailure(const ActionFailure& failure);
    void confirmationFinished(bool confirmed);
    void restoreFocus();

    std::weak_ptr<AppModel> model_;
    PullRequest pr_;
    std::shared_ptr<PRActionState> state_;
    PRActionState::ObserverID observer_ = 0;
    PRActionState::Perform merge_;
    QWidget* host_;
    QPointer<QMessageBox> confirmation_;
    QPointer<QWidget> focusBefore_;
    QPointer<QMessageBox> failureAlert_;
    std::string presentedFailure_;
};

}  // namespace tarnwell::ui
