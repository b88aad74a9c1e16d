#pragma once

#include <QLabel>
#include <QString>
#include <string_view>

namespace tarnwell::ui {

// UTF-8 text of the model as a QString.
inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Forge and agent texts are never taken as rich text.
inline QLabel* plainLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace tarnwell::ui
