/*
 * Fills the application menu and connects its items: About opens a box from here, Settings goes
 * through WindowRouter, and Quit calls the function the creator passed in. model_ is a weak
 * reference, locked each time the About box is opened, so the box shows the version the model has
 * at that moment.
 */
#include "Tarnwell/UI/Shell/AppMenu.h"

#include <QMessageBox>
#include <utility>

#include "Tarnwell/UI/Common/StandardShortcut.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Shell/WindowRouter.h"
#include "Tarnwell/UI/Update/CheckForUpdatesButton.h"

namespace tarnwell::ui {

AppMenu::AppMenu(std::shared_ptr<AppModel> model, std::function<void()> quit, QWidget* parent)
    : QMenu(QStringLiteral("Tarnwell"), parent), model_(model) {
    setObjectName(QStringLiteral("appMenu"));
    QAction* about = addAction(QStringLiteral("About Tarnwell"));
    about->setObjectName(QStringLiteral("aboutAction"));
    connect(about, &QAction::triggered, this, &AppMenu::showAbout);
    addAction(new CheckForUpdatesButton(model, this));
    addSeparator();
    settings_ = addAction(QStringLiteral("Settings…"));
    settings_->setObjectName(QStringLiteral("settingsAction"));
    settings_->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    connect(settings_, &QAction::triggered, this, [] { WindowRouter::open(WindowRouter::Window::settings); });
    addSeparator();
    QAction* quitAction = addAction(QStringLiteral("Quit Tarnwell"));
    quitAction->setObjectName(QStringLiteral("quitAction"));
    quitAction->setShortcuts(standardShortcuts(QKeySequence::Quit));
    connect(quitAction, &QAction::triggered, this, [quit = std::move(quit)] {
        // The function may be empty; the item then does nothing.
        if (quit) quit();
    });
}

void AppMenu::showAbout() {
    QString version = QStringLiteral("Development build");
    // Version 1.4 with build 27 reads "Version 1.4 (27)"; if the model is gone or has no version,
    // the text above stays.
    if (auto model = model_.lock(); model && model->currentVersion())
        version = QStringLiteral("Version %1 (%2)")
                      .arg(qs(model->currentVersion()->version))
                      .arg(model->currentVersion()->build);
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("About Tarnwell"),
                                QStringLiteral("Tarnwell"), QMessageBox::Ok, parentWidget());
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(version);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the box lives on the heap and deletes itself when closed.
    box->open();
}

}  // namespace tarnwell::ui
