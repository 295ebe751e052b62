// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/inspector/httprequest.h"

#include "capture/views/recordlistmodel.h"

#include <QStyledItemDelegate>
#include <QUuid>

using RequestListModel = RecordListModel<HttpRequest>;

namespace RequestRows {
QUuid idOf(const HttpRequest &request);
RequestListModel *makeModel(QObject *parent);
// The list rows, drawn.
QStyledItemDelegate *makeDelegate(QObject *parent);
} // namespace RequestRows
