/*
 * Shows the settings as a scrolling form and keeps it in step with the model. A control's handler
 * passes a mutation to changeSettings(), which hands it to the model; the model's notification
 * then leads to the render methods, which write the controls. The build methods run once and must
 * come before the first render, because rendering uses the controls they create. The model is held
 * weakly, and without it edits are dropped.
 */
#include "Tarnwell/UI/Settings/SettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Tarnwell/AppModel/Common/Banners.h"
#include "Tarnwell/AppModel/Settings/SettingsRules.h"
#include "Tarnwell/UI/Common/ErrorBanner.h"
#include "Tarnwell/UI/Common/FocusOrder.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Settings/CLIPathRow.h"
#include "Tarnwell/UI/Settings/FormSection.h"
#include "Tarnwell/UI/Settings/MCPSetupSection.h"
#include "Tarnwell/UI/Settings/SourceRow.h"
#include "Tarnwell/UI/Update/CheckForUpdatesButton.h"

namespace tarnwell::ui {

SettingsView::SettingsView(std::shared_ptr<AppModel> model, QWidget* parent,
                           std::chrono::milliseconds copiedDuration)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("settingsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    // Not a stop of its own: Tab goes through the form's controls, and the area scrolls to the one that
    // takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("settingsContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);

    // Both error sections start with an empty banner. renderBanners() fills and shows them, or
    // hides them, at the end of construction and whenever one of the errors changes.
    loadErrorSection_ = new FormSection(QString(), content);
    loadErrorSection_->setObjectName(QStringLiteral("loadErrorSection"));
    loadErrorBanner_ = new ErrorBanner(Banner{}, loadErrorSection_);
    loadErrorSection_->addRow(loadErrorBanner_);
    column->addWidget(loadErrorSection_);

    buildSources(column);
    buildRefresh(column);
    buildTools(column);
    column->addWidget(new MCPSetupSection(content, copiedDuration));
    buildUpdates(column);

    saveErrorSection_ = new FormSection(QString(), content);
    saveErrorSection_->setObjectName(QStringLiteral("saveErrorSection"));
    saveErrorBanner_ = new ErrorBanner(Banner{}, saveErrorSection_);
    saveErrorSection_->addRow(saveErrorBanner_);
    column->addWidget(saveErrorSection_);
    column->addStretch(1);
    scroll->setWidget(content);
    // Kept for the size hints, which measure the form itself rather than the scroll area around
    // it.
    content_ = content;

    if (model) {
        // A settings change renders all the controls, since the notification does not say which
        // setting it was. A new tool status touches only the tool rows.
        observer_ = model->observe([this](AppModel::Property property) {
            switch (property) {
                case AppModel::Property::settings:
                    renderSettings();
                    break;
                case AppModel::Property::cliStatus:
                    renderTools();
                    break;
                case AppModel::Property::settingsSaveError:
                case AppModel::Property::settingsLoadError:
                    renderBanners();
                    break;
                default:
                    break;
            }
        });
    }
    renderSettings();
    renderBanners();
}

SettingsView::~SettingsView() {
    // Unregisters the callback that captures this, so a model that lives longer does not call into
    // a destroyed view.
    if (auto model = model_.lock()) model->removeObserver(observer_);
}

QSize SettingsView::minimumSizeHint() const {
    // As wide as the widest row needs, so that no control is cut; as low as a few rows, since the form
    // scrolls.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // Horizontal scrolling is off, so the vertical bar's width has to be added: content that needs
    // 600 beside a bar of 16 asks for 616.
    return {content_->minimumSizeHint().width() + scrollBar, minimumHeight};
}

QSize SettingsView::sizeHint() const {
    const QSize smallest = minimumSizeHint();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // The preferred form size is a lower bound; wider content wins over it, so the hint never
    // falls below the minimum.
    const int width = std::max({formWidth, smallest.width(), content_->sizeHint().width() + scrollBar});
    return {width, std::max(formHeight, smallest.height())};
}

// Gives null for an index past the last row.
SourceRow* SettingsView::sourceRow(std::size_t index) const {
    return index < sourceRows_.size() ? sourceRows_[index] : nullptr;
}

// The tools may have been installed or removed while the view was hidden, so each show asks again.
// A changed status arrives through the observer.
void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (auto model = model_.lock()) model->refreshCLIStatus();
}

// The handlers of this view's controls change settings through here. They do not render anything
// themselves.
void SettingsView::changeSettings(const std::function<void(AppSettings&)>& mutation) {
    if (auto model = model_.lock()) model->updateSettings(mutation);
}

void SettingsView::buildSources(QVBoxLayout* column) {
    // The column is the content widget's layout, so its parent widget is the content; the other
    // build methods rely on this too.
    auto* section = new FormSection(qs(sourcesHeader), column->parentWidget());
    section->setObjectName(QStringLiteral("sourcesSection"));
    auto* box = new QWidget(section);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    boxColumn->setSpacing(10);
    sourceRowsLayout_ = new QVBoxLayout;
    sourceRowsLayout_->setContentsMargins(0, 0, 0, 0);
    sourceRowsLayout_->setSpacing(10);
    // The source rows get a layout of their own above the button, so rows added later still land
    // above it. The whole box is one row of the section, which is why no separators appear between
    // sources.
    boxColumn->addLayout(sourceRowsLayout_);
    addSource_ = new QPushButton(qs(addSourceTitle), box);
    addSource_->setObjectName(QStringLiteral("addSource"));
    Palette::watch(addSource_, [this] {
        addSource_->setIcon(Icons::tinted("plus", QGuiApplication::palette().color(QPalette::ButtonText)));
    });
    // addSource itself is the mutation. The new row appears when the changed settings are
    // rendered.
    connect(addSource_, &QPushButton::clicked, this, [this] { changeSettings(addSource); });
    boxColumn->addWidget(addSource_, 0, Qt::AlignLeading);
    section->addRow(box);
    section->setFooter(qs(sourcesFooter));
    column->addWidget(section);
}

void SettingsView::buildRefresh(QVBoxLayout* column) {
    auto* section = new FormSection(qs(refreshHeader), column->parentWidget());
    section->setObjectName(QStringLiteral("refreshSection"));
    auto* line = new QHBoxLayout;
    auto* label = new QLabel(qs(refreshPickerLabel), section);
    label->setTextFormat(Qt::PlainText);
    line->addWidget(label);
    line->addStretch(1);
    refreshInterval_ = new QComboBox(section);
    refreshInterval_->setObjectName(QStringLiteral("refreshInterval"));
    refreshInterval_->setAccessibleName(label->text());
    label->setBuddy(refreshInterval_);
    // activated fires only for the user's choice, not for the clear() and setCurrentIndex() calls
    // in renderRefresh(), so rendering cannot write the settings back.
    connect(refreshInterval_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= refreshChoices_.size()) return;
        // Entries and refreshChoices_ share their order, so the entry's index finds the exact
        // number of seconds without reading the label.
        const double seconds = refreshChoices_[static_cast<std::size_t>(index)];
        changeSettings([seconds](AppSettings& settings) { settings.setRefreshInterval(seconds); });
    });
    line->addWidget(refreshInterval_);
    section->addRow(line);
    column->addWidget(section);
}

void SettingsView::buildTools(QVBoxLayout* column) {
    auto* section = new FormSection(qs(toolsHeader), column->parentWidget());
    section->setObjectName(QStringLiteral("toolsSection"));
    ghPath_ = new CLIPathRow(Forge::github, section);
    // This runs on each edit, so the setting follows the typing. When the change comes back
    // through renderTools(), setPath() leaves the focused field's text alone.
    ghPath_->onPathChange = [this](const std::optional<std::string>& path) {
        changeSettings([path](AppSettings& settings) { settings.ghPath = path; });
    };
    section->addRow(ghPath_);
    glabPath_ = new CLIPathRow(Forge::gitlab, section);
    glabPath_->onPathChange = [this](const std::optional<std::string>& path) {
        changeSettings([path](AppSettings& settings) { settings.glabPath = path; });
    };
    section->addRow(glabPath_);
    section->setFooter(qs(toolsFooter));
    column->addWidget(section);
}

void SettingsView::buildUpdates(QVBoxLayout* column) {
    updatesSection_ = new FormSection(qs(updatesHeader), column->parentWidget());
    updatesSection_->setObjectName(QStringLiteral("updatesSection"));
    automaticChecks_ = new QCheckBox(qs(automaticChecksTitle), updatesSection_);
    automaticChecks_->setObjectName(QStringLiteral("automaticChecks"));
    // clicked comes from the user, whereas toggled would also fire for the setChecked() call in
    // renderUpdates().
    connect(automaticChecks_, &QCheckBox::clicked, this, [this](bool checked) {
        changeSettings([checked](AppSettings& settings) { settings.checksForUpdates = checked; });
    });
    updatesSection_->addRow(automaticChecks_);

    auto* line = new QHBoxLayout;
    auto* label = new QLabel(qs(currentVersionLabel), updatesSection_);
    label->setTextFormat(Qt::PlainText);
    line->addWidget(label);
    line->addStretch(1);
    auto* versionRow = new QHBoxLayout;
    versionRow->setSpacing(12);
    version_ = plainLabel(QStringLiteral("versionText"), updatesSection_);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    versionRow->addWidget(version_, 0, Qt::AlignVCenter);
    auto* check = new QToolButton(updatesSection_);
    check->setObjectName(QStringLiteral("checkForUpdatesButton"));
    check->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The object made here serves as the tool button's action, so the button takes its text and
    // enabled state from it.
    check->setDefaultAction(new CheckForUpdatesButton(model_.lock(), check));
    versionRow->addWidget(check, 0, Qt::AlignVCenter);
    line->addLayout(versionRow);
    updatesSection_->addRow(line);
    column->addWidget(updatesSection_);
}

void SettingsView::renderSettings() {
    renderSources();
    renderRefresh();
    renderTools();
    renderUpdates();
}

// Matches the number of rows to the number of sources and then refills them all. Existing rows are
// reused instead of rebuilt, so a row being edited stays in place.
void SettingsView::renderSources() {
    auto model = model_.lock();
    const std::vector<Source> sources = model ? model->settings().sources : std::vector<Source>{};
    while (sourceRows_.size() < sources.size()) {
        // Rows are added and removed only at the end, so the index captured by the handlers stays
        // right for the row's whole life.
        const std::size_t index = sourceRows_.size();
        auto* row = new SourceRow(sourceRowsLayout_->parentWidget());
        row->setObjectName(QStringLiteral("sourceRow:%1").arg(index));
        // Rows stand for positions: after a removal the rows behind show the sources that moved up.
        row->onChange = [this, index](const Source& source) {
            changeSettings(
                [index, source](AppSettings& settings) { replaceSource(settings, index, source); });
        };
        row->onRemove = [this, index] {
            changeSettings([index](AppSettings& settings) { removeSource(settings, index); });
        };
        sourceRowsLayout_->addWidget(row);
        sourceRows_.push_back(row);
    }
    // Surplus rows go from the end, whichever source was removed. With sources A, B and C,
    // removing A drops the third row, and the first two then show B and C.
    while (sourceRows_.size() > sources.size()) {
        SourceRow* row = sourceRows_.back();
        sourceRows_.pop_back();
        sourceRowsLayout_->removeWidget(row);
        // Hidden at once, because deleteLater() takes effect only when control is back in the
        // event loop.
        row->hide();
        // The row may be the one whose button is being handled right now.
        row->onChange = nullptr;
        row->onRemove = nullptr;
        row->deleteLater();
    }
    for (std::size_t index = 0; index < sources.size(); ++index)
        sourceRows_[index]->setSource(sources[index]);
    // Rows made now would come last in the Tab order, after the sections below them.
    orderFocusByLayout(this);
}

// The choices are worked out from the current interval, so the list can differ from one setting to
// the next. Without a model the default interval is shown.
void SettingsView::renderRefresh() {
    auto model = model_.lock();
    const double current = model ? model->settings().refreshInterval() : AppSettings::defaultRefreshInterval;
    const std::vector<double> choices = refreshIntervalChoices(current);
    // The entries are rebuilt only when the choices differ, since clearing the box would also drop
    // its selection. The two always change together, as the handler looks up seconds by index.
    if (choices != refreshChoices_) {
        refreshChoices_ = choices;
        refreshInterval_->clear();
        for (double seconds : choices) refreshInterval_->addItem(qs(refreshIntervalLabel(seconds)), seconds);
    }
    for (std::size_t index = 0; index < choices.size(); ++index) {
        // Selects the entry that equals the current interval exactly; if none does, the selection
        // is left as it is.
        if (choices[index] == current) refreshInterval_->setCurrentIndex(static_cast<int>(index));
    }
}

void SettingsView::renderTools() {
    auto model = model_.lock();
    // Without a model the tool rows keep what they last showed.
    if (!model) return;
    // A forge without an entry gives an absent status, which the row takes as a case of its own.
    const auto status = [&](Forge forge) -> std::optional<AppModel::CLIStatus> {
        const auto found = model->cliStatus().find(forge);
        if (found == model->cliStatus().end()) return std::nullopt;
        return found->second;
    };
    ghPath_->setPath(model->settings().ghPath);
    ghPath_->setStatus(status(Forge::github));
    glabPath_->setPath(model->settings().glabPath);
    glabPath_->setStatus(status(Forge::gitlab));
}

void SettingsView::renderUpdates() {
    auto model = model_.lock();
    // Needs a model, an updater and that updater being enabled; the checks run in this order, so a
    // missing one is never dereferenced.
    const bool enabled = model && model->updates() && model->updates()->isEnabled();
    const bool checks = model ? model->settings().checksForUpdates : true;
    automaticChecks_->setChecked(checks);
    // A disabled box still shows the stored choice, and the footer text depends on both values.
    automaticChecks_->setEnabled(enabled);
    version_->setText(qs(versionText(model ? model->currentVersion() : std::nullopt)));
    updatesSection_->setFooter(qs(updatesFooterText(enabled, checks)));
}

// The two errors are independent, so both sections can be visible at once. A banner is filled
// before its section is shown, and hiding the whole section leaves no empty box in the form.
void SettingsView::renderBanners() {
    auto model = model_.lock();
    const auto loadError = model ? model->settingsLoadError() : std::nullopt;
    if (loadError) loadErrorBanner_->setBanner(settingsLoadErrorBanner(*loadError));
    loadErrorSection_->setVisible(loadError.has_value());
    const auto saveError = model ? model->settingsSaveError() : std::nullopt;
    if (saveError) saveErrorBanner_->setBanner(settingsSaveErrorBanner(*saveError));
    saveErrorSection_->setVisible(saveError.has_value());
}

}  // namespace tarnwell::ui
