/*
 * Builds one editable line for a source and keeps its widgets and source_ in step in both
 * directions. An edit by the user derives a new source from source_, stores it through change()
 * and passes it to onChange. A source from outside enters through setSource(), and render() writes
 * it into the widgets, except into a text field that has focus. That field catches up when its
 * editing ends. Edits are taken only from signals that Qt raises for user input, so rendering does
 * not report itself as a change.
 */
#include "Tarnwell/UI/Settings/SourceRow.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tarnwell/AppModel/Settings/SettingsRules.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/PaletteColors.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Settings/FormSection.h"

namespace tarnwell::ui {
namespace {

// A field in focus keeps what the user typed until editing ends.
void showText(QLineEdit* field, const QString& text, bool editingEnded = false) {
    // Skipping equal text matters too: setText() moves the cursor to the end and clears the undo
    // history even when the text stays the same.
    if ((field->hasFocus() && !editingEnded) || field->text() == text) return;
    field->setText(text);
}

}  // namespace

SourceRow::SourceRow(QWidget* parent) : QWidget(parent), source_(blankSource()) {
    setObjectName(QStringLiteral("sourceRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);

    forge_ = new QComboBox(this);
    forge_->setObjectName(QStringLiteral("sourceForge"));
    forge_->setAccessibleName(QStringLiteral("Forge"));
    // On this desktop a combo box is read by its value; its label comes from a label it is the buddy of.
    // The row shows no labels, so the label is there for assistive technology alone.
    auto* forgeLabel = new QLabel(QStringLiteral("Forge"), this);
    forgeLabel->setObjectName(QStringLiteral("sourceForgeLabel"));
    forgeLabel->setBuddy(forge_);
    forgeLabel->hide();
    // Each item carries its forge's number as data, so a choice is read back and found again by
    // value and not by its position in allForges.
    for (Forge forge : allForges) forge_->addItem(qs(displayName(forge)), static_cast<int>(forge));
    forge_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Picking the current entry again also raises this signal; the comparison drops it, so no
    // change is reported.
    connect(forge_, &QComboBox::activated, this, [this](int index) {
        const auto forge = static_cast<Forge>(forge_->itemData(index).toInt());
        if (forge != source_.forge) change(sourceWithForge(source_, forge));
    });
    line->addWidget(forge_);

    host_ = new QLineEdit(this);
    host_->setObjectName(QStringLiteral("sourceHost"));
    host_->setAccessibleName(QStringLiteral("Host"));
    host_->setFixedWidth(140);
    connect(host_, &QLineEdit::textEdited, this,
            [this](const QString& text) { change(sourceWithHost(source_, text.toStdString())); });
    // Return ends editing while the field still has focus, so the flag is needed to get past the
    // focus check in showText().
    connect(host_, &QLineEdit::editingFinished, this,
            [this] { showText(host_, qs(hostFieldText(source_)), true); });
    line->addWidget(host_);

    owner_ = new QLineEdit(this);
    owner_->setObjectName(QStringLiteral("sourceOwner"));
    owner_->setAccessibleName(QStringLiteral("Owner"));
    connect(owner_, &QLineEdit::textEdited, this,
            [this](const QString& text) { change(sourceWithOwner(source_, text.toStdString())); });
    connect(owner_, &QLineEdit::editingFinished, this, [this] { showText(owner_, qs(source_.owner), true); });
    line->addWidget(owner_, 1);

    remove_ = new QToolButton(this);
    remove_->setObjectName(QStringLiteral("removeSource"));
    remove_->setAccessibleName(QStringLiteral("Remove"));
    remove_->setToolTip(qs(removeSourceHelp));
    remove_->setAutoRaise(true);
    remove_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    Palette::watch(remove_, [this] {
        remove_->setIcon(
            Icons::tinted("minus.circle.fill",
                          PaletteColors::resolve(PaletteColor::secondary, QGuiApplication::palette())));
    });
    connect(remove_, &QToolButton::clicked, this, [this] {
        if (onRemove) onRemove();
    });
    line->addWidget(remove_);
    column->addLayout(line);

    ownerHint_ = plainLabel(QStringLiteral("ownerHint"), this);
    ownerHint_->setText(qs(ownerHint));
    ownerHint_->setFont(TextStyles::font(TextStyle::caption));
    setTextTint(ownerHint_, PaletteColor::red);
    column->addWidget(ownerHint_);
    render();
}

void SourceRow::setSource(const Source& source) {
    source_ = source;
    render();
}

void SourceRow::change(const Source& source) {
    // Later edits of this row build on what was handed over, also before the model answers.
    source_ = source;
    // render() is not called here, so after a forge switch the placeholders stay as they were
    // until setSource() is called; the hint alone is refreshed at once.
    ownerHint_->setVisible(showsOwnerHint(source_));
    // The handler gets the argument and not source_, so a setSource() call from inside it cannot
    // change the value it is still reading.
    if (onChange) onChange(source);
}

void SourceRow::render() {
    forge_->setCurrentIndex(forge_->findData(static_cast<int>(source_.forge)));
    host_->setPlaceholderText(qs(defaultHost(source_.forge)));
    showText(host_, qs(hostFieldText(source_)));
    owner_->setPlaceholderText(qs(ownerPrompt(source_.forge)));
    showText(owner_, qs(source_.owner));
    ownerHint_->setVisible(showsOwnerHint(source_));
}

}  // namespace tarnwell::ui
