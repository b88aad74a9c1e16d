#pragma once

#include <QWidget>
#include <memory>

#include "Tarnwell/AppModel/AppModel.h"
#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell::ui {

// The selected pull request in the main window's detail column: header, details, agent watch, commands
// and notes. One view lives per selected key; a refresh of the same pull request updates it in place.
class PRDetailView : public QWidget {
    Q_OBJECT
  public:
    PRDetailView(std::shared_ptr<AppModel> model, PullRequest pr, QWidget* parent = nullptr);
    ~PRDetailView() override;

    const PullRequest& pullRequest() const { return pr_; }
    // A newer state of the same pull request; the view's own state (details shown, caption) is kept.
    void setPullRequest(PullRequest pr);

  private:
    std::weak_ptr<AppModel> model_;
    PullRequest pr_;
};

}  // namespace tarnwell::ui
