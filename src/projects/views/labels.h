// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/icons.h"

#include <QColor>
#include <QFont>
#include <QLabel>

// The small labels the project views are built from.
namespace ProjectLabels {

inline QLabel *text(const QString &value, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(value, parent);
    label->setFont(font);
    return label;
}

inline QLabel *symbol(const QString &name, int size, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(name, color, size));
    return label;
}

} // namespace ProjectLabels
