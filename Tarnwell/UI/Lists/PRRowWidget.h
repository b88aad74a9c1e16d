#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Tarnwell/AppModel/AppModel.h"
#include "Tarnwell/AppModel/PRActionRules.h"
#include "Tarnwell/AppModel/PRActionState.h"
#include "Tarnwell/AppModel/RowPresentation.h"
#include "TarnwellCore/Model/PullRequest.h"

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QMenu;
class QMessageBox;
class QPushButton;
class QToolButton;

namespace tarnwell::ui {

class AvatarWidget;
class ElidedLabel;
class PRActionDialogs;
class RowHideButton;
class RowMergeButton;
class TintedLabel;

// One pull request as a row of the tray popup or of the main window's list: state icon, caption line,
// title, info line and, for an open one, the merge and hide or remove buttons. Everything drawn comes from
// `rowPresentation`; the row only gathers its inputs from the model and follows the pointer.
class PRRowWidget : public QWidget {
    Q_OBJECT
    // The opacity the row is drawn at, and its selection as its list marks it.
    Q_PROPERTY(double rowOpacity READ rowOpacity)
    Q_PROPERTY(bool selected READ isSelected)
    Q_PROPERTY(bool selectable READ isSelectable)
  public:
    // What the row's buttons and menu do. Unset entries fall back to the model's own operations.
    struct Operations {
        PRActionState::Perform merge;
        std::function<void(const PullRequest&, bool enabled, PRActionState::ActionCompletion)> setAutoMerge;
        PRActionState::Perform remove;
        std::function<void(const PRKey&)> hide;
        std::function<void(const PRKey&)> unhide;
        std::function<void(const QUrl&)> openURL;
    };

    PRRowWidget(PullRequest pr, RowConfiguration configuration, std::shared_ptr<AppModel> model = nullptr,
                QWidget* parent = nullptr);
    ~PRRowWidget() override;

    const PullRequest& pullRequest() const { return pr_; }
    // The same row shows a newer state of its pull request; its action state is kept. An equal state is
    // not copied: lists hand every kept row its pull request on each refresh.
    void setPullRequest(const PullRequest& pr);
    const RowConfiguration& configuration() const { return configuration_; }
    void setConfiguration(RowConfiguration configuration);
    // Without a model the inputs are the ones set here; with one they are read from it on every render.
    void setInputs(RowInputs inputs);
    RowInputs inputs() const;
    void setOperations(Operations operations);
    void setDateLocale(DateTextLocale locale);

    const RowPresentation& presentation() const { return presentation_; }
    const std::shared_ptr<PRActionState>& actions() const { return actions_; }
    bool isHovering() const { return hovering_; }
    // Brings the row up to date with its inputs. Widgets are touched only when what the row shows changed
    // since it last drew, so a list can hand every kept row its pull request on each refresh.
    void render();
    // How many times the row has drawn itself anew.
    int renderCount() const { return renderCount_; }

    // The context menu as the row would show it; the caller owns it.
    QMenu* makeContextMenu(QWidget* parent = nullptr);
    // The open merge confirmation, if any.
    QMessageBox* mergeConfirmation() const;
    // Runs when the row is clicked anywhere outside its buttons and linked title, with the point in the
    // row and whether a modifier key was held.
    std::function<void(QPointF point, bool hasModifiers)> onClicked;
    // Runs for the second click of a double click outside the buttons and linked title.
    std::function<void(QPointF point, bool hasModifiers)> onDoubleClicked;
    // Marks the row as the selected one of its list, for painting and for assistive technology.
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    // Whether a list has marked the row's selection at all.
    bool isSelectable() const { return selectable_; }
    double rowOpacity() const { return presentation_.opacity; }

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // What the row drew besides its presentation.
    struct DrawnInputs {
        bool isAuthoredByOthers = false;
        bool isHidden = false;
        bool isMerging = false;
        std::optional<URL> avatarURL;
        double pixelRatio = 1;
        friend bool operator==(const DrawnInputs&, const DrawnInputs&) = default;
    };

    class DateLabel;
    class StatusIconView;

    void build();
    void draw();
    void drawStatusIcons();
    // The author's text and avatar are made when the row first shows them: most rows are one's own.
    void buildAuthor();
    // The dialogs are made when the action state first asks for one: most rows never do.
    void attachDialogs();
    std::optional<URL> authorAvatarURL(const AppModel* model) const;
    void setHovering(bool hovering);
    void mergeClicked();
    void hideOrRemoveClicked();
    void runMenuEntry(PRContextMenuEntry::Action action);
    void openURL(const QUrl& url);

    PullRequest pr_;
    RowConfiguration configuration_;
    std::weak_ptr<AppModel> model_;
    AppModel::ObserverID modelObserver_ = 0;
    RowInputs inputs_;
    Operations operations_;
    DateTextLocale locale_;
    std::shared_ptr<PRActionState> actions_;
    RowPresentation presentation_;
    DrawnInputs drawnInputs_;
    // The widgets show `presentation_` and `drawnInputs_`; false until the first draw and after any change
    // that they do not capture (pull request, configuration, locale, palette).
    bool upToDate_ = false;
    int renderCount_ = 0;
    bool hovering_ = false;
    bool selected_ = false;
    bool selectable_ = false;
    bool releaseEndsDoubleClick_ = false;

    QLabel* stateIcon_ = nullptr;
    ElidedLabel* reference_ = nullptr;
    DateLabel* date_ = nullptr;
    ElidedLabel* title_ = nullptr;
    TintedLabel* finalBadge_ = nullptr;
    QHBoxLayout* infoLayout_ = nullptr;
    QWidget* author_ = nullptr;
    QHBoxLayout* authorLayout_ = nullptr;
    AvatarWidget* avatar_ = nullptr;
    ElidedLabel* authorText_ = nullptr;
    // In the info line after the author, in the presentation's order.
    std::vector<StatusIconView*> statusIcons_;
    QWidget* actionColumn_ = nullptr;
    RowMergeButton* mergeButton_ = nullptr;
    RowHideButton* hideButton_ = nullptr;
    PRActionState::ObserverID actionsObserver_ = 0;
    PRActionDialogs* dialogs_ = nullptr;
};

}  // namespace tarnwell::ui
