#pragma once

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "Tarnwell/AppModel/Common/DateTexts.h"
#include "Tarnwell/AppModel/Detail/PRActionState.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Model/PullRequest.h"

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QUrl;
class QVBoxLayout;

namespace tarnwell::ui {

class AvatarWidget;
class CommandsSection;
class DetailsDisclosure;
class DetailActionRow;
class ListStoreFollower;
class NotesView;
class PRActionDialogs;
class StatusTiles;
class WatchEventsList;
class WatchStateLabel;

// The selected pull request in the main window's detail column: header, details, agent watch, commands
// and notes. One view lives per selected key; a refresh of the same pull request updates it in place.
// Its window title is the pull request's reference, for the column's title.
class PRDetailView : public QWidget {
    Q_OBJECT
  public:
    // What the view takes from the app beyond the model's tracked state. Unset entries use the model.
    struct Overrides {
        std::function<void(const QUrl&)> openURL = {};
    };

    // How long the caption of a resend stays after the last resend finished.
    static constexpr std::chrono::milliseconds captionLifetime{8000};

    PRDetailView(std::shared_ptr<AppModel> model, PullRequest pr, QWidget* parent = nullptr);
    ~PRDetailView() override;

    const PullRequest& pullRequest() const { return pr_; }
    // A newer state of the same pull request; the view's own state (details shown, caption) is kept.
    void setPullRequest(PullRequest pr);

    void setOverrides(Overrides overrides);
    void setCaptionLifetime(std::chrono::milliseconds lifetime);
    void setDateLocale(DateTextLocale locale);

    const std::shared_ptr<PRActionState>& actions() const { return actions_; }
    PRActionDialogs* dialogs() const { return dialogs_; }
    bool showsDetails() const { return showsDetails_; }
    // Toggles the details, as a click on the disclosure row does.
    void toggleDetails();
    // The text under the events list; none while no resend caption shows.
    std::optional<std::string> resendCaption() const;
    // Sends the events again (nothing for an empty set), reloads the model's events, then shows the caption.
    void resend(const std::set<std::int64_t>& sequenceNumbers);
    // Draws the view anew from the pull request and the model.
    void render();

    // As wide as the content at its narrowest, which does not scroll sideways.
    QSize minimumSizeHint() const override;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showReference();
    void build();
    void buildScrollArea();
    void buildHeader();
    QVBoxLayout* buildTitleBlock(QWidget* header);
    void buildDetails();
    void buildWatch();
    void buildCommands();
    void buildNotes();
    // The text styles of the view's own lines, from its font now.
    void applyFonts();
    QWidget* addSection(const QString& name);
    void renderHeader(const std::shared_ptr<AppModel>& model);
    void renderActions(bool authoredByOthers);
    void renderDetails(const Watch* watch);
    void renderWatch(const std::shared_ptr<AppModel>& model, const Watch* watch);
    void renderNotes(const std::shared_ptr<AppModel>& model);
    bool authoredByOthers(const std::shared_ptr<AppModel>& model) const;
    void setCaption(std::optional<std::int64_t> reached);
    void openURL(const QUrl& url);

    std::weak_ptr<AppModel> model_;
    PullRequest pr_;
    std::shared_ptr<PRActionState> actions_;
    std::optional<std::int64_t> captionReached_;
    bool showsDetails_ = false;
    Overrides overrides_;
    DateTextLocale locale_;
    AppModel::ObserverID observer_ = 0;
    std::unique_ptr<ListStoreFollower> follower_;
    // Results of resends that finish after the view has gone are dropped.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* sections_ = nullptr;
    QHBoxLayout* referenceLine_ = nullptr;
    AvatarWidget* ownerAvatar_ = nullptr;
    QLabel* reference_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* finalBadge_ = nullptr;
    QLabel* watchTitle_ = nullptr;
    QLabel* notesTitle_ = nullptr;
    QHBoxLayout* authorLine_ = nullptr;
    AvatarWidget* authorAvatar_ = nullptr;
    QLabel* authorText_ = nullptr;
    StatusTiles* tiles_ = nullptr;
    DetailActionRow* actionRow_ = nullptr;
    DetailsDisclosure* disclosure_ = nullptr;
    QWidget* detailRows_ = nullptr;
    QGridLayout* detailGrid_ = nullptr;
    QWidget* watchSection_ = nullptr;
    WatchStateLabel* watchState_ = nullptr;
    QPushButton* resendButton_ = nullptr;
    WatchEventsList* events_ = nullptr;
    QWidget* commandsSection_ = nullptr;
    CommandsSection* commands_ = nullptr;
    NotesView* notes_ = nullptr;
    QLabel* noNotes_ = nullptr;
    PRActionDialogs* dialogs_ = nullptr;
    QTimer* captionTimer_ = nullptr;
};

}  // namespace tarnwell::ui
