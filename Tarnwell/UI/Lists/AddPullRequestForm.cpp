/*
 * Takes the address of a pull request, hands it to an add operation and shows progress or the
 * error. Both constructors run `build` before `render`, because `render` uses the widgets without
 * null checks. Return and the button lead to `submit`, which calls `Backend::add`; the completion,
 * an edit of the text and the model's observer all lead back to `render`. `render` keeps no copy
 * of the add state: it asks the backend each time and calls `fitWindow` when the error changed.
 */
#include "Tarnwell/UI/Lists/AddPullRequestForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "Tarnwell/AppModel/Lists/ListControls.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/PanelWindow.h"
#include "Tarnwell/UI/Common/SymbolView.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"

namespace tarnwell::ui {
// The functions hold the model weakly, so a form or a stored backend doesn't keep it alive. Once
// the model is gone, nothing is being added, there is no error, and `clearError` and `add` do
// nothing; `done` is then not called.
AddPullRequestForm::Backend AddPullRequestForm::backend(const std::shared_ptr<AppModel>& model) {
    std::weak_ptr<AppModel> weak = model;
    Backend backend;
    backend.isAdding = [weak] {
        auto model = weak.lock();
        return model && model->isAddingPullRequest();
    };
    backend.error = [weak]() -> std::optional<std::string> {
        auto model = weak.lock();
        return model ? model->addPullRequestError() : std::nullopt;
    };
    backend.clearError = [weak] {
        if (auto model = weak.lock()) model->clearAddPullRequestError();
    };
    backend.add = [weak](const std::string& url, AppModel::AddCompletion done) {
        if (auto model = weak.lock()) model->addPullRequest(url, std::move(done));
    };
    return backend;
}

AddPullRequestForm::AddPullRequestForm(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), backend_(backend(model)), model_(model) {
    build();
    if (model) {
        // The callback captures `this`, so the destructor has to remove it. Changes of other
        // properties are ignored.
        observer_ = model->observe([this](AppModel::Property property) {
            if (property == AppModel::Property::isAddingPullRequest ||
                property == AppModel::Property::addPullRequestError)
                render();
        });
    }
    // The observer reports only later changes; this shows an add already running or an error left
    // by an earlier one.
    render();
}

AddPullRequestForm::AddPullRequestForm(Backend backend, QWidget* parent)
    : QWidget(parent), backend_(std::move(backend)) {
    build();
    render();
}

AddPullRequestForm::~AddPullRequestForm() {
    *alive_ = false;
    // A form made from a `Backend` has an empty `model_` and registered no observer, so there is
    // nothing to remove.
    if (auto model = model_.lock()) model->removeObserver(observer_);
}

void AddPullRequestForm::build() {
    setObjectName(QStringLiteral("addPullRequestForm"));
    // The fixed width settles where the explanation and the error wrap, so only the height varies
    // with the error.
    setFixedWidth(380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* title = new QLabel(qs(addFormTitle), this);
    title->setFont(TextStyles::font(TextStyle::headline));
    column->addWidget(title);
    auto* explanation = new QLabel(qs(addFormExplanation), this);
    explanation->setObjectName(QStringLiteral("addFormExplanation"));
    explanation->setFont(TextStyles::font(TextStyle::callout));
    explanation->setWordWrap(true);
    QPalette secondary = explanation->palette();
    secondary.setColor(QPalette::WindowText, TextStyles::color(ForegroundStyle::secondary, palette()));
    explanation->setPalette(secondary);
    column->addWidget(explanation);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("addURLField"));
    field_->setPlaceholderText(qs(addFieldPlaceholder));
    field_->setAccessibleName(qs(addFieldTitle));
    connect(field_, &QLineEdit::textChanged, this, [this] {
        // An edit dismisses the last error.
        if (backend_.clearError) backend_.clearError();
        // Needed even when there was no error to clear: the button's enabled state depends on the
        // text.
        render();
    });
    connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
    row->addWidget(field_, 1);
    addButton_ = new QPushButton(qs(addSubmitTitle), this);
    addButton_->setObjectName(QStringLiteral("addSubmit"));
    addButton_->setMinimumWidth(44);
    addButton_->setDefault(true);
    connect(addButton_, &QPushButton::clicked, this, [this] { submit(); });
    row->addWidget(addButton_);
    progress_ = new QLabel(QStringLiteral("…"), this);
    progress_->setObjectName(QStringLiteral("addProgress"));
    // The same minimum width as the button it replaces, which limits how far the field's width
    // shifts when an add starts or ends.
    progress_->setMinimumWidth(44);
    progress_->setAlignment(Qt::AlignCenter);
    progress_->setToolTip(qs(addProgressHelp));
    row->addWidget(progress_);
    column->addLayout(row);

    error_ = new QWidget(this);
    error_->setObjectName(QStringLiteral("addError"));
    auto* errorRow = new QHBoxLayout(error_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->addWidget(
        new SymbolView(std::string(addErrorSymbol), 13, SymbolView::tint(PaletteColor::red), error_), 0,
        Qt::AlignTop);
    errorText_ = new QLabel(error_);
    errorText_->setObjectName(QStringLiteral("addErrorText"));
    // Characters such as < or & in a message appear as they are instead of being read as rich
    // text.
    errorText_->setTextFormat(Qt::PlainText);
    errorText_->setWordWrap(true);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorText_->setFont(TextStyles::font(TextStyle::callout));
    errorText_->setPalette(secondary);
    errorRow->addWidget(errorText_, 1);
    column->addWidget(error_);
}

void AddPullRequestForm::render() {
    const bool adding = backend_.isAdding && backend_.isAdding();
    // Enabled before the focus is given back below, as a disabled field can't take it.
    field_->setEnabled(!adding);
    addButton_->setVisible(!adding);
    progress_->setVisible(adding);
    addButton_->setEnabled(canSubmitAdd(field_->text().toStdString(), adding));
    const std::optional<std::string> error = backend_.error ? backend_.error() : std::nullopt;
    // Compared before the widgets are updated. `isVisibleTo` is used because `isVisible` is false
    // for as long as the form itself isn't shown. With no error before and none now both tests are
    // false, so ordinary typing doesn't resize the popup; going from one message to another
    // differs in the text alone and does.
    const bool errorChanged =
        error_->isVisibleTo(this) != error.has_value() || errorText_->text() != qs(error.value_or(""));
    error_->setVisible(error.has_value());
    errorText_->setText(qs(error.value_or("")));
    if (!adding && refocusAfterAdd_) {
        // The field was disabled while the add ran, which took its focus: a failed add gives it back, so the
        // address can be corrected at once.
        refocusAfterAdd_ = false;
        field_->setFocus(Qt::OtherFocusReason);
    }
    if (errorChanged) fitWindow();
}

void AddPullRequestForm::fitWindow() {
    // The popup holding the form was sized for the form without an error: it grows and shrinks with it.
    QWidget* top = window();
    // Resizes only a window that is the form itself or a `PanelWindow`; any other window around
    // the form keeps its size.
    if (top != this && !PanelWindow::of(top)) return;
    // Every box from the error up: each layout keeps the height it last worked out for a box of a given
    // width, and the box holding the text would otherwise keep the height of the error before.
    for (QWidget* widget = errorText_; widget && widget != top; widget = widget->parentWidget())
        widget->updateGeometry();
    // From the inside out, so each outer layout is worked out from inner ones already brought up
    // to date. The walk ends with the window's own layout, which gives the height below.
    for (QWidget* widget = errorText_; widget; widget = widget->parentWidget()) {
        if (QLayout* layout = widget->layout()) {
            layout->invalidate();
            layout->activate();
        }
        if (widget == top) break;
    }
    // As high as the wrapped texts need at the popup's width, up to the whole free height of the screen
    // (adjustSize would stop at two thirds of it).
    const int width = top->sizeHint().width();
    QLayout* layout = top->layout();
    int height =
        layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : top->sizeHint().height();
    // With 800 pixels free, a needed height of 900 becomes 800, while 300 stays 300.
    if (const QScreen* screen = top->screen())
        height = std::min(height, screen->availableGeometry().height());
    top->resize(width, height);
}

void AddPullRequestForm::submit() {
    const std::string text = field_->text().toStdString();
    const bool adding = backend_.isAdding && backend_.isAdding();
    // Return reaches this even while the button is disabled, so the condition is tested again
    // here.
    if (!canSubmitAdd(text, adding) || !backend_.add) return;
    std::weak_ptr<bool> alive = alive_;
    // Set before the call, since the completion may run inside `add`. While the add runs, `render`
    // leaves the flag set; the first `render` that finds no add running clears it and focuses the
    // field.
    refocusAfterAdd_ = true;
    backend_.add(text, [this, alive](std::optional<PRKey> key, std::exception_ptr error) {
        // Has to come before any use of `this`. The weak pointer expires when the form's members
        // are destroyed, because the callback doesn't own the flag.
        if (alive.expired()) return;
        render();
        // A failure is already the model's error, shown by `render`.
        if (!error && key && onAdded) onAdded(*key);
    });
    // Shows the running state at once with a backend that has no observer to report it.
    render();
}

void AddPullRequestForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    field_->setFocus();
}

}  // namespace tarnwell::ui
