#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Model/Forge.h"

class QLabel;
class QLineEdit;

namespace tarnwell::ui {

// Where one forge tool is taken from: the override path field, prompted with the tool found by searching,
// and a status line saying which tool is in use or why there is none.
class CLIPathRow : public QWidget {
    Q_OBJECT
  public:
    explicit CLIPathRow(Forge forge, QWidget* parent = nullptr);

    // A field being typed in keeps its text until editing ends.
    void setPath(const std::optional<std::string>& path);
    void setStatus(const std::optional<AppModel::CLIStatus>& status);

    // The typed text as typed; absent for an empty field.
    std::function<void(const std::optional<std::string>&)> onPathChange;

  private:
    void renderStatus();

    Forge forge_;
    std::optional<std::string> path_;
    std::optional<AppModel::CLIStatus> status_;
    QLineEdit* field_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
};

}  // namespace tarnwell::ui
