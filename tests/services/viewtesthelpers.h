// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

// Finders for the service views' named controls; a missing one fails the lookup loudly.
template<typename T>
T *childNamed(const QWidget *parent, const QString &name)
{
    T *child = parent->findChild<T *>(name);
    if (!child)
        qWarning("no child %s", qPrintable(name));
    return child;
}

inline QString labelText(const QWidget *parent, const QString &name)
{
    const QLabel *label = childNamed<QLabel>(parent, name);
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

// Saves the widget as a PNG next to the test binary, for a look by eye.
inline bool grabToBuildFolder(QWidget &widget, const QString &fileName)
{
    widget.show();
    widget.repaint();
    return widget.grab().save(QStringLiteral(CALVORA_VIEW_GRAB_DIR "/") + fileName);
}
