#pragma once

#include <QMainWindow>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "Tarnwell/UI/Common/ListStoreFollower.h"
#include "TarnwellCore/Model/PRKey.h"

class QCheckBox;
class QLineEdit;
class QSplitter;
class QStackedWidget;
class QToolBar;

namespace tarnwell::ui {

class AddPullRequestButton;
class LastUpdatedText;
class PRDetailView;
class RefreshButton;
class SidebarListWidget;
class SidebarSortMenu;
class StatusBanners;
class WindowFrameMemory;

// Fixed texts of the main window.
inline constexpr std::string_view mainWindowTitle = "Tarnwell";
inline constexpr std::string_view searchPrompt = "Search";
inline constexpr std::string_view showHiddenTitle = "Show hidden";
inline constexpr std::string_view showHiddenHelp = "Show pull requests you hid";
inline constexpr std::string_view showRecentTitle = "Show recent";
inline constexpr std::string_view showRecentHelp =
    "Also show pull requests that merged or closed in the last 7 days";
inline constexpr std::string_view noSelectionTitle = "Select a pull request";
inline constexpr std::string_view noSelectionSymbol = "arrow.triangle.pull";

// The app's main window, titled "Tarnwell": the pull-request list in a sidebar (search field, banners,
// list, and a bar with the two filter switches and the last refresh), the selected pull request's detail
// beside it, and a toolbar with add, refresh and sort. Closing it only hides it, as the app lives on in the
// tray, and forgets the selection, so that reopening starts with nothing selected. Its frame is remembered
// in "main-window-frame.txt" of the data directory, and it counts towards the app's presence as a regular
// app while shown.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    static constexpr int defaultWidth = 960;
    static constexpr int defaultHeight = 620;
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 420;
    static constexpr int sidebarMinimumWidth = 300;
    static constexpr int sidebarIdealWidth = 360;
    // The sidebar's share of the window's width until the user drags the divider: the ideal width at the
    // default size, growing with the window so wide windows do not leave titles wrapping beside an empty
    // detail.
    static constexpr double sidebarDefaultShare = static_cast<double>(sidebarIdealWidth) / defaultWidth;
    // The side of the toolbar's symbols beside text of the usual size; they grow with a larger font.
    static constexpr int toolbarSymbolSide = 16;

    MainWindow(std::shared_ptr<AppModel> model, const std::filesystem::path& dataDirectory,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // Shows the window (again), restored from minimised, raised and focused.
    void present();

    const std::shared_ptr<AppModel>& model() const { return model_; }
    WindowFrameMemory* frameMemory() const { return frameMemory_; }

    // The key selected in the sidebar; it may name a pull request the store no longer lists.
    const std::optional<PRKey>& selection() const { return selection_; }
    void setSelection(std::optional<PRKey> selection);
    // The detail view of the selected pull request; null while the placeholder stands in for it.
    PRDetailView* detailView() const { return detailView_; }
    // Reads the store anew: the filter controls and the detail column.
    void reload();

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void fitMinimumToContent();
    void applySidebarShare();
    QWidget* buildSidebar();
    QWidget* buildPlaceholder();
    void buildToolbar();
    // Sizes the toolbar's symbols for the window's current font.
    void fitToolbarSymbols();
    // The footer's text styles, from the window's font now.
    void fitFooterToFont();
    void showDetail();

    std::shared_ptr<AppModel> model_;
    ListStoreFollower storeFollower_{this, [this] { reload(); }};
    std::optional<PRKey> selection_;
    double sidebarShare_ = sidebarDefaultShare;

    WindowFrameMemory* frameMemory_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QLineEdit* search_ = nullptr;
    SidebarListWidget* list_ = nullptr;
    QCheckBox* showHidden_ = nullptr;
    QCheckBox* showRecent_ = nullptr;
    LastUpdatedText* lastUpdated_ = nullptr;
    QStackedWidget* detailColumn_ = nullptr;
    QWidget* placeholder_ = nullptr;
    PRDetailView* detailView_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    AddPullRequestButton* addButton_ = nullptr;
    RefreshButton* refreshButton_ = nullptr;
    SidebarSortMenu* sortMenu_ = nullptr;
};

}  // namespace tarnwell::ui
