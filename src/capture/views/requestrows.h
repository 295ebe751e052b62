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
// The width of the list column beside a request's detail: room for the method and the figures of
// the answer beside a scroll bar; the host and path take a line of that width below them.
int listWidth(const QStyle &style);
} // namespace RequestRows
