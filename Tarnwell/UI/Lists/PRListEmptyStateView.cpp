/*
 * Fills the place of an empty list with a symbol or busy bar, a title, an optional description and
 * an optional button. The constructor makes all the widgets once, without content; `setContent`
 * then fills them and hides those the content doesn't use. It also stores the action for the
 * button, and a click passes that to `onAction` or, when no handler is set, to `runDefaultAction`.
 */
#include "Tarnwell/UI/Lists/PRListEmptyStateView.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Common/BusyIndicator.h"
#include "Tarnwell/UI/Common/SymbolView.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Shell/WindowRouter.h"

namespace tarnwell::ui {

PRListEmptyStateView::PRListEmptyStateView(std::weak_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(this);
    symbol_ = new SymbolView({}, 36, SymbolView::tint(ForegroundStyle::tertiary), this);
    symbol_->setObjectName(QStringLiteral("emptySymbol"));
    busy_ = new BusyIndicator(this);
    busy_->setObjectName(QStringLiteral("emptyProgress"));
    busy_->setFixedSize(120, 6);
    title_ = plainLabel(QStringLiteral("emptyTitle"), this);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(TextStyles::font(TextStyle::title3));
    description_ = plainLabel(QStringLiteral("emptyDescription"), this);
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    action_ = new QPushButton(this);
    action_->setObjectName(QStringLiteral("emptyAction"));
    // Connected once: the action is read at the time of the click, so it is the one from the
    // latest `setContent`.
    connect(action_, &QPushButton::clicked, this, [this] {
        if (onAction)
            onAction(actionKind_);
        else
            runDefaultAction(actionKind_);
    });
    column->addWidget(symbol_, 0, Qt::AlignHCenter);
    column->addWidget(busy_, 0, Qt::AlignHCenter);
    // Title and description get the full width and centre their own text, which leaves the
    // description room to wrap; the other widgets keep their own size and are centred by the
    // layout.
    column->addWidget(title_);
    column->addWidget(description_);
    column->addWidget(action_, 0, Qt::AlignHCenter);
}

void PRListEmptyStateView::setContent(const PRListEmptyStateContent& content) {
    // Lets code outside read the kind shown, as a number, through `property("kind")`.
    setProperty("kind", static_cast<int>(content.kind));
    const bool loading = content.kind == PRListEmptyStateContent::Kind::loading;
    symbol_->setSymbol(content.symbol);
    symbol_->setVisible(!content.symbol.empty());
    busy_->setVisible(loading);
    // The bar has no text of its own, so a screen reader gets the title as its name while loading.
    busy_->setAccessibleName(loading ? qs(content.title) : QString());
    title_->setText(qs(content.title));
    // Hidden rather than just emptied, as the layout gives hidden widgets no room.
    description_->setVisible(content.description.has_value());
    description_->setText(qs(content.description.value_or("")));
    actionKind_ = content.action;
    action_->setVisible(content.action != PRListEmptyStateContent::Action::none);
    action_->setText(qs(content.actionTitle));
}

void PRListEmptyStateView::runDefaultAction(PRListEmptyStateContent::Action action) {
    switch (action) {
        case PRListEmptyStateContent::Action::openSettings:
            WindowRouter::open(WindowRouter::Window::settings);
            break;
        case PRListEmptyStateContent::Action::showHidden:
            // Does nothing when the model is gone or has no store at the time of the click.
            if (auto model = model_.lock(); model && model->store()) model->store()->setShowHidden(true);
            break;
        // The button is hidden for this action, so there is nothing to run.
        case PRListEmptyStateContent::Action::none:
            break;
    }
}

}  // namespace tarnwell::ui
