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
} // namespace RequestRows

// One request on one line: method, path, status, size and duration.
class RequestRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
