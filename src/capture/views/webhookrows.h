// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/webhooks/webhookentry.h"

#include "capture/views/recordlistmodel.h"

#include <QStyledItemDelegate>
#include <QUuid>

using WebhookListModel = RecordListModel<WebhookEntry>;

namespace WebhookRows {
// makeModel hands this and accessible() to the model as plain function pointers, so their
// signatures must stay as the model expects them.
QUuid idOf(const WebhookEntry &entry);
QString accessible(const WebhookEntry &entry);
WebhookListModel *makeModel(QObject *parent);
// The list rows, drawn.
QStyledItemDelegate *makeDelegate(QObject *parent);
} // namespace WebhookRows
