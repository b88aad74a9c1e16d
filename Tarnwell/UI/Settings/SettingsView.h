#pragma once

#include <QWidget>
#include <chrono>
#include <memory>
#include <vector>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "Tarnwell/UI/Settings/CopyableCommand.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tarnwell::ui {

class ErrorBanner;
class CLIPathRow;
class FormSection;
class SourceRow;

// The settings form: sources, refresh interval, tool locations, agent setup and updates, with the load
// and save banners. It has no OK or Cancel: every edit goes to the model at once, which saves it. It keeps
// no settings of its own and re-reads the model after every change.
class SettingsView : public QWidget {
    Q_OBJECT
  public:
    // The form's size when the screen has room for it and the text fits; it grows wider where the rows need
    // more (a larger font), and its window keeps it within the screen, scrolling what does not fit.
    static constexpr int formWidth = 580;
    static constexpr int formHeight = 760;
    static constexpr int minimumHeight = 240;

    explicit SettingsView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr,
                          std::chrono::milliseconds copiedDuration = CopyableCommand::defaultCopiedDuration);
    ~SettingsView() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    SourceRow* sourceRow(std::size_t index) const;
    std::size_t sourceRowCount() const { return sourceRows_.size(); }

  protected:
    // Tools installed while the app ran are found each time the form is shown.
    void showEvent(QShowEvent* event) override;

  private:
    void buildSources(QVBoxLayout* column);
    void buildRefresh(QVBoxLayout* column);
    void buildTools(QVBoxLayout* column);
    void buildUpdates(QVBoxLayout* column);
    void renderSettings();
    void renderSources();
    void renderRefresh();
    void renderTools();
    void renderUpdates();
    void renderBanners();
    void changeSettings(const std::function<void(AppSettings&)>& mutation);

    std::weak_ptr<AppModel> model_;
    AppModel::ObserverID observer_ = 0;

    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    FormSection* loadErrorSection_ = nullptr;
    ErrorBanner* loadErrorBanner_ = nullptr;
    QVBoxLayout* sourceRowsLayout_ = nullptr;
    std::vector<SourceRow*> sourceRows_;
    QPushButton* addSource_ = nullptr;
    QComboBox* refreshInterval_ = nullptr;
    std::vector<double> refreshChoices_;
    CLIPathRow* ghPath_ = nullptr;
    CLIPathRow* glabPath_ = nullptr;
    QCheckBox* automaticChecks_ = nullptr;
    QLabel* version_ = nullptr;
    FormSection* updatesSection_ = nullptr;
    FormSection* saveErrorSection_ = nullptr;
    ErrorBanner* saveErrorBanner_ = nullptr;
};

}  // namespace tarnwell::ui
