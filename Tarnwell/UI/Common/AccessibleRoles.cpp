#include "Tarnwell/UI/Common/AccessibleRoles.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QDialogButtonBox>
#include <QVariant>
#include <QWidget>

namespace tarnwell::ui::AccessibleRoles {

namespace {

const char* const roleProperty = "tarnwellAccessibleRole";
const char* const proxyProperty = "tarnwellFocusOnProxyOnly";

class WidgetInterface final : public QAccessibleWidget {
  public:
    WidgetInterface(QWidget* widget, QAccessible::Role role, bool focusOnProxyOnly)
        : QAccessibleWidget(widget, role), focusOnProxyOnly_(focusOnProxyOnly) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // `hasFocus` is true for a widget whose proxy has the focus; only the proxy is focused.
        if (focusOnProxyOnly_ && QApplication::focusWidget() != widget()) state.focused = false;
        return state;
    }

  private:
    bool focusOnProxyOnly_;
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    const QVariant role = object->property(roleProperty);
    const bool proxy = object->property(proxyProperty).toBool();
    // Only for the class the object is, not again for each of its base classes.
    if (className != QLatin1String(object->metaObject()->className())) return nullptr;
    if (role.isValid())
        return new WidgetInterface(widget, static_cast<QAccessible::Role>(role.toInt()), proxy);
    if (proxy) return new WidgetInterface(widget, QAccessible::Client, true);
    if (qobject_cast<QDialogButtonBox*>(object) && className == QLatin1String("QDialogButtonBox"))
        return new WidgetInterface(widget, QAccessible::Grouping, true);
    return nullptr;
}

}  // namespace

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

void setWindowRole(QWidget* window, QAccessible::Role role) {
    install();
    window->setProperty(roleProperty, static_cast<int>(role));
    // An interface made before, as setting a name makes one, is dropped: the next one has the role.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(window);
        made && made->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void reportFocusOnProxyOnly(QWidget* widget) {
    install();
    widget->setProperty(proxyProperty, true);
}

}  // namespace tarnwell::ui::AccessibleRoles
