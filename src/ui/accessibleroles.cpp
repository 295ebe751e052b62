// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/accessibleroles.h"

#include <QAbstractButton>
#include <QAccessibleWidget>

using namespace Qt::StringLiterals;

namespace {

constexpr char roleProperty[] = "calvoraAccessibleRole";

class TabInterface final : public QAccessibleWidget
{
public:
    explicit TabInterface(QAbstractButton *button)
        : QAccessibleWidget(button, QAccessible::PageTab)
    {
        addControllingSignal(u"toggled(bool)"_s);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !widget()->accessibleName().isEmpty())
            return QAccessibleWidget::text(t);
        // The title without its mnemonic marks ("&&" is a literal "&").
        QString title = button()->text();
        for (qsizetype i = 0; i < title.size(); ++i) {
            if (title.at(i) == u'&')
                title.remove(i, 1);
        }
        return title;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = button()->isChecked();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled())
            names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override
    {
        if (name == pressAction()) {
            if (widget()->isEnabled())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

enum class Role { tab = 1, window };

QAccessibleInterface *chooseInterface(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    const QVariant role = object->property(roleProperty);
    if (!role.isValid())
        return nullptr;
    // Asked for each class from the most derived up; the first answer decides.
    auto *widget = static_cast<QWidget *>(object);
    switch (Role(role.toInt())) {
    case Role::tab:
        if (auto *button = qobject_cast<QAbstractButton *>(widget);
            button && className == QLatin1StringView(object->metaObject()->className()))
            return new TabInterface(button);
        return nullptr;
    case Role::window:
        // Only where a plain widget would be read: a main window or a dialog has its own.
        if (className == "QWidget"_L1)
            return new QAccessibleWidget(widget, QAccessible::Window);
        return nullptr;
    }
    return nullptr;
}

void mark(QWidget *widget, Role role)
{
    static const bool installed = [] {
        QAccessible::installFactory(chooseInterface);
        return true;
    }();
    Q_UNUSED(installed);
    widget->setProperty(roleProperty, int(role));
    // A change of the widget's text or state made it an interface already (the toolkit makes one
    // to announce the change), of the role it had then: that one goes, and the next is made here.
    if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(widget);
        made && !dynamic_cast<TabInterface *>(made)
        && !(role == Role::window && made->role() == QAccessible::Window))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace

namespace AccessibleRoles {

void exposeAsTab(QAbstractButton *button)
{
    mark(button, Role::tab);
}

void exposeAsWindow(QWidget *window)
{
    mark(window, Role::window);
}

} // namespace AccessibleRoles
