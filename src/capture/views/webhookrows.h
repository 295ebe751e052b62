// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/webhooks/webhookentry.h"

#include "capture/views/recordlistmodel.h"

#include <QStyledItemDelegate>
#include <QUuid>

using WebhookListModel = RecordListModel<WebhookEntry>;

namespace WebhookRows {
QUuid idOf(const WebhookEntry &entry);
QString accessible(const WebhookEntry &entry);
WebhookListModel *makeModel(QObject *parent);
} // namespace WebhookRows

// One webhook on one line: method, path and the time it came.
class WebhookRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
