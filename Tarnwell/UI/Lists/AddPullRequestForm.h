#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Tarnwell/AppModel/State/AppModel.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnwell::ui {

// The add-by-URL form of the main window's toolbar. Whether an add runs and its error live in the model, so
// a failed add's message is still there when the form opens again.
class AddPullRequestForm : public QWidget {
    Q_OBJECT
  public:
    // What the form uses of the model.
    struct Backend {
        std::function<bool()> isAdding;
        std::function<std::optional<std::string>()> error;
        std::function<void()> clearError;
        std::function<void(const std::string& url, AppModel::AddCompletion done)> add;
    };
    static Backend backend(const std::shared_ptr<AppModel>& model);

    // With a model the form follows its add state; `backend` replaces the model's operations (tests).
    explicit AddPullRequestForm(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    AddPullRequestForm(Backend backend, QWidget* parent = nullptr);
    ~AddPullRequestForm() override;

    // Starts an add of the text as typed; nothing while one runs or for a blank text.
    void submit();
    // Reads the add state anew.
    void render();
    // Runs with the key of the pull request the form added.
    std::function<void(const PRKey&)> onAdded;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void build();
    void fitWindow();

    Backend backend_;
    std::weak_ptr<AppModel> model_;
    AppModel::ObserverID observer_ = 0;
    // Outlives the form, so a completion after the form is gone is ignored.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QLineEdit* field_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QLabel* progress_ = nullptr;
    QWidget* error_ = nullptr;
    QLabel* errorText_ = nullptr;
    bool refocusAfterAdd_ = false;
};

}  // namespace tarnwell::ui
