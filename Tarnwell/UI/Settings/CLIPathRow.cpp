/*
 * Edits and shows the path of one forge's tool, with a status line below. Typing flows out through
 * onPathChange, while the stored path and the search result flow in through setPath() and
 * setStatus(). path_ holds the setting and the field only its text, so the two may differ during
 * typing and meet again when editing ends.
 */
#include "Tarnwell/UI/Settings/CLIPathRow.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "Tarnwell/AppModel/Settings/SettingsRules.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/PaletteColors.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"

namespace tarnwell::ui {

CLIPathRow::CLIPathRow(Forge forge, QWidget* parent) : QWidget(parent), forge_(forge) {
    setObjectName(QStringLiteral("cliPathRow:") + qs(cliName(forge)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* label = new QLabel(qs(cliPathLabel(forge)), this);
    label->setObjectName(QStringLiteral("cliPathLabel"));
    label->setTextFormat(Qt::PlainText);
    line->addWidget(label);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("cliPath"));
    field_->setAccessibleName(label->text());
    label->setBuddy(field_);
    // textEdited fires for the user's edits but not for setText(), so setPath() cannot echo back
    // into onPathChange.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        path_ = cliPathSetting(text.toStdString());
        if (onPathChange) onPathChange(path_);
    });
    // Catches up with whatever setPath() held back while the field had the focus. Equal text is
    // not set again, as that would move the cursor and drop the undo history.
    connect(field_, &QLineEdit::editingFinished, this, [this] {
        const QString text = qs(cliPathFieldText(path_));
        if (field_->text() != text) field_->setText(text);
    });
    line->addWidget(field_, 1);
    column->addLayout(line);

    auto* status = new QHBoxLayout;
    status->setSpacing(4);
    statusIcon_ = new QLabel(this);
    statusIcon_->setObjectName(QStringLiteral("cliStatusIcon"));
    status->addWidget(statusIcon_, 0, Qt::AlignVCenter);
    statusText_ = new QLabel(this);
    statusText_->setObjectName(QStringLiteral("cliStatus"));
    statusText_->setFont(TextStyles::font(TextStyle::caption));
    statusText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusText_->setWordWrap(true);
    status->addWidget(statusText_, 1);
    column->addLayout(status);

    // The status icon is a pixmap in a fixed tint, so a palette change needs a new one.
    Palette::watch(this, [this] { renderStatus(); });
}

void CLIPathRow::setPath(const std::optional<std::string>& path) {
    // The path is taken over even when the field has the focus; only the visible text waits.
    path_ = path;
    const QString text = qs(cliPathFieldText(path));
    if (!field_->hasFocus() && field_->text() != text) field_->setText(text);
}

void CLIPathRow::setStatus(const std::optional<AppModel::CLIStatus>& status) {
    status_ = status;
    field_->setPlaceholderText(qs(cliPathPrompt(status)));
    renderStatus();
}

void CLIPathRow::renderStatus() {
    const CLIStatusLine line = cliStatusLine(forge_, status_);
    // Uses the application's palette, because the label's own text colours are overwritten below.
    const QColor tint = PaletteColors::resolve(line.tint, QGuiApplication::palette());
    statusIcon_->setPixmap(Icons::pixmap(line.symbol, QSize(12, 12), tint, devicePixelRatioF()));
    statusIcon_->setProperty("symbol", qs(line.symbol));
    // Only the fixed install hint is Markdown; a found path is shown as it is.
    statusText_->setTextFormat(line.isMarkdown ? Qt::MarkdownText : Qt::PlainText);
    statusText_->setText(qs(line.text));
    QPalette palette = statusText_->palette();
    palette.setColor(QPalette::WindowText, tint);
    palette.setColor(QPalette::Text, tint);
    statusText_->setPalette(palette);
}

}  // namespace tarnwell::ui
