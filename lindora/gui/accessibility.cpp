/*
 * Replaces the toolkit's accessible object for push buttons whose "nav" property is true. After
 * install_accessibility has registered the factory, Qt asks interface_for when it needs an
 * accessible object for a widget. Other objects get nullptr, which leaves them to Qt's own
 * handling.
 */
#include "lindora/gui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// A navigation button is a checkable push button to the toolkit, so screen readers would call it
// a check box. It behaves as the tab of its page: selected while its page shows.
class NavigationTabAccessible : public QAccessibleWidget {
public:
    explicit NavigationTabAccessible(QPushButton* button)
        : QAccessibleWidget(button, QAccessible::PageTab) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            // An accessible name set on the button wins over its visible text.
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? button()->text() : name;
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = button()->isChecked();
        // The button's checked state is told as selected alone.
        state.checkable = false;
        state.checked = false;
        return state;
    }

    QStringList actionNames() const override {
        // Press is offered here and carried out in doAction; the two must stay in step.
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == pressAction()) {
            button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    // The cast holds because the constructor accepts nothing but a QPushButton.
    QPushButton* button() const { return static_cast<QPushButton*>(widget()); }
};

QAccessibleInterface* interface_for(const QString& class_name, QObject* object) {
    // Qt tries the class names up the inheritance chain, so subclasses of QPushButton arrive here
    // too. A button without the property yields an invalid variant, which reads as false.
    if (class_name == u"QPushButton"_s && object != nullptr && object->isWidgetType() &&
        object->property("nav").toBool()) {
        if (auto* button = qobject_cast<QPushButton*>(object)) {
            return new NavigationTabAccessible(button);
        }
    }
    return nullptr;
}

} // namespace

void install_accessibility() {
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(&interface_for);
        installed = true;
    }
}

} // namespace lindora
