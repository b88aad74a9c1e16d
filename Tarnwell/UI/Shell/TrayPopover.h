#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tarnwell/AppModel/Common/Banners.h"
#include "Tarnwell/AppModel/Lists/EmptyStates.h"
#include "Tarnwell/AppModel/Lists/PopoverPresentation.h"
#include "Tarnwell/AppModel/Lists/RowPresentation.h"
#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "Tarnwell/UI/Common/ListStoreFollower.h"
#include "Tarnwell/UI/Lists/PRListModel.h"
#include "TarnwellCore/Model/PullRequest.h"

class QLabel;
class QLineEdit;

namespace tarnwell::ui {

class LastUpdatedText;
class PRListEmptyStateView;
class PRListView;
class RefreshButton;
class StatusBanners;

// The tray popup: a header with the count, refresh and filter, the banners, the list of open pull requests
// sized to fit the screen, and a footer with the last refresh, the main window, settings and quit.
class TrayPopover : public QWidget {
    Q_OBJECT
  public:
    // Everything it shows is read from the model's list store, on every change.
    explicit TrayPopover(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~TrayPopover() override;

    void reload();
    // The rows are built when the popup first shows, or earlier through this; until then the popup shows
    // only how many there are. An app that sits in the tray holds no second set of rows.
    void buildRows();
    void setVisible(bool visible) override;
    // The height of the screen the popup is on, for the list's size.
    void setScreenHeight(double height);
    const PopoverLayout& listLayout() const { return layout_; }
    // The rows, with their model and delegate.
    PRListView* list() const { return list_; }

    // The footer's actions, for the app to close the popup first. Unset, the windows open through the
    // window router and Quit ends the model's application.
    std::function<void()> onOpenMainWindow;
    std::function<void()> onOpenSettings;
    std::function<void()> onQuit;

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // Gives the footer's buttons room around their titles and its symbols the size of the text.
    void fitFooterToFont();
    // Without a change that rows show, only the refresh state, banners, empty state and footer are.
    void reload(bool rowsMayHaveChanged);
    // What shows besides the rows and the count.
    struct Status {
        PRListEmptyStateContent emptyState;
        std::vector<Banner> banners;
        bool isRefreshing = false;
        std::optional<Date> lastRefreshed;
        bool lastRefreshFailed = false;
    };
    void setStatus(const Status& status);
    void placeRecords(const std::vector<const PullRequest*>& pullRequests, std::uint64_t revision);
    // How the popup's rows are laid out.
    static const RowConfiguration& rowConfiguration();
    void showCount(std::size_t count, const PRListEmptyStateContent& emptyState, const std::string& query);
    void relayout();
    void openSettings();

    std::weak_ptr<AppModel> model_;
    AppModel::ObserverID observer_ = 0;
    // The store the list follows; replaced with the model's store.
    ListStoreFollower storeFollower_{this, ListStoreFollower::RowsTag{},
                                     [this](bool rowsMayHaveChanged) { reload(rowsMayHaveChanged); }};
    double screenHeight_ = fallbackScreenHeight;
    PopoverLayout layout_{true, 0, 0, fallbackScreenHeight};
    bool isEmpty_ = true;
    bool rowsBuilt_ = false;
    // The records handed to the rows, kept with their capacity: a long listing hands them over every turn.
    std::vector<PRListRecord> records_;

    QLabel* count_ = nullptr;
    RefreshButton* refresh_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QWidget* header_ = nullptr;
    StatusBanners* banners_ = nullptr;
    PRListView* list_ = nullptr;
    PRListEmptyStateView* emptyState_ = nullptr;
    QWidget* footer_ = nullptr;
    LastUpdatedText* lastUpdated_ = nullptr;
};

}  // namespace tarnwell::ui
