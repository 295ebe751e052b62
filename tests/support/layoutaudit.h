// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

class QWidget;

// Looks over a shown window for what a reader would see as broken: text cut off (a label, button,
// tab, group or segment title wider or taller than the room it is shown in, after the clipping of
// every widget around it), widgets that the layouts lay over each other, and "&" taken for a
// keyboard mnemonic. Text that ends in an ellipsis by design (ElidedLabel, WrappingLabel, or a
// widget marked with Ui::setElidesByDesign) is not cut; neither is what a scroll bar reaches.
namespace LayoutAudit {

struct Problem
{
    QString kind; // "cut", "overlap" or "mnemonic"
    QString widget; // the widget's path from the window, "Class#objectName" per step
    QString text;
    QString detail; // the sizes involved
};

QList<Problem> check(QWidget *window);
// One line per problem.
QString describe(const QList<Problem> &problems);
// The widget's path from its window, for messages.
QString path(const QWidget *widget);
// Whether the text shows an underlined mnemonic letter ("&" not doubled).
bool hasMnemonic(const QString &text);

} // namespace LayoutAudit
