// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/dumps/dumpentry.h"

#include "capture/views/recordlistmodel.h"

#include <QColor>
#include <QPalette>
#include <QStyledItemDelegate>
#include <QUuid>

#include <optional>

using DumpListModel = RecordListModel<DumpEntry>;

namespace DumpStyle {
// The one colour that marks a category wherever the console shows it.
QColor categoryColor(DumpCategory category, const QPalette &palette);
// The content on one line, cut to its first 80 characters as a reader counts them.
QString preview(const QString &content);
inline constexpr int previewLength = 80;
// The file the dump names, and the site that sent it; none where the payload named none (the
// dump server then files "unknown").
std::optional<QString> sourceFile(const DumpEntry &entry);
std::optional<QString> site(const DumpEntry &entry);
// The row's title: the file, or what stands for a dump without one.
QString sourceTitle(const DumpEntry &entry);
QUuid idOf(const DumpEntry &entry);
QString accessible(const DumpEntry &entry);
DumpListModel *makeModel(QObject *parent);
// The list rows, drawn.
QStyledItemDelegate *makeDelegate(QObject *parent);
} // namespace DumpStyle
