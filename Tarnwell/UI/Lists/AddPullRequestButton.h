#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "Tarnwell/UI/Lists/AddPullRequestForm.h"

class QToolButton;

namespace tarnwell::ui {

// The toolbar's add button: the form in a popup under it. A pull request added while the popup is still
// open becomes the selection; once the popup closed, the add no longer selects anything.
class AddPullRequestButton : public QWidget {
    Q_OBJECT
  public:
    explicit AddPullRequestButton(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~AddPullRequestButton() override;
    // For tests: the form's operations.
    void setBackend(AddPullRequestForm::Backend backend);
    // Opens the popup; the returned form lives while it is open.
    AddPullRequestForm* present();
    AddPullRequestForm* form() const;
    bool isPresented() const;
    std::function<void(const PRKey&)> onSelect;

  private:
    std::shared_ptr<AppModel> model_;
    std::optional<AddPullRequestForm::Backend> backend_;
    QToolButton* button_ = nullptr;
    QWidget* popup_ = nullptr;
};

}  // namespace tarnwell::ui
