// SPDX-License-Identifier: GPL-3.0-or-later
#include "accessibletree.h"

#include <QAccessible>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace AccessibleTree {

namespace {

// Decides which roles must carry a name. Containers such as lists, tables and tab bars count too;
// a role outside the list, such as a label's, may stay unnamed.
bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::Dial:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::PageTab:
    case QAccessible::PageTabList:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonDropGrid:
    case QAccessible::Link:
        return true;
    default:
        return false;
    }
}

// Where an object is, for the message: the widget's path, or the path of the widget it belongs
// to and its role.
QString where(QAccessibleInterface *face)
{
    // A face may have no object of its own, as an item in a view can, so the climb stops at the
    // nearest ancestor that has one.
    QObject *object = face->object();
    for (QAccessibleInterface *up = face; !object && up; up = up->parent())
        object = up->object();
    const auto *widget = qobject_cast<const QWidget *>(object);
    QString path = widget ? LayoutAudit::path(widget) : u"?"_s;
    // The object was borrowed from an ancestor, so the role is added to tell this face from that
    // widget.
    if (face->object() != object)
        path += u" > role %1"_s.arg(int(face->role()));
    return path;
}

// Goes depth first and appends to the caller's list, parents before their children. An invisible
// face ends its branch, so nothing below it is reported.
void walk(QAccessibleInterface *face, QList<LayoutAudit::Problem> &problems, int depth)
{
    // The depth limit ends the recursion even if the tree loops back on itself: depth 64 is still
    // checked, 65 is not.
    if (!face || !face->isValid() || depth > 64)
        return;
    const QAccessible::State state = face->state();
    if (state.invisible)
        return;
    const QAccessible::Role role = face->role();
    // Trimmed, so a name of spaces alone counts as missing.
    if (isControl(role) && face->text(QAccessible::Name).trimmed().isEmpty())
        problems.append({u"name"_s, where(face), QString(),
                         u"no accessible name (role %1)"_s.arg(int(role))});
    // Rows and cells are named by what they hold.
    if (role == QAccessible::List || role == QAccessible::Table || role == QAccessible::Tree)
        return;
    for (int i = 0; i < face->childCount(); ++i)
        walk(face->child(i), problems, depth + 1);
}

} // namespace

// An empty list also comes back when the window has no accessible interface.
QList<LayoutAudit::Problem> unnamedControls(const QWidget *window)
{
    QList<LayoutAudit::Problem> problems;
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(const_cast<QWidget *>(window));
    if (!face)
        return problems;
    // Client is the role Qt gives a plain widget by default. The walk still follows, so one window
    // can yield both kinds of problem.
    if (face->role() == QAccessible::Client)
        problems.append({u"role"_s, LayoutAudit::path(window), face->text(QAccessible::Name),
                         u"the window reads out as a filler"_s});
    walk(face, problems, 0);
    return problems;
}

// True means an action was requested, not that the control changed.
bool activate(QWidget *control)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(control);
    QAccessibleActionInterface *actions = face ? face->actionInterface() : nullptr;
    if (!actions)
        return false;
    const QStringList names = actions->actionNames();
    // The order matters: a control offering both actions is toggled and not pressed as well.
    for (const QString &name :
         {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()}) {
        if (names.contains(name)) {
            actions->doAction(name);
            return true;
        }
    }
    return false;
}

} // namespace AccessibleTree
