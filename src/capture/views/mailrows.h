// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/mail/email.h"
#include "capture/views/recordlistmodel.h"

#include <QStyledItemDelegate>

using MailListModel = RecordListModel<Email>;

// The texts of a mailbox row, with the mailbox's fallbacks.
namespace MailRowText {

inline constexpr int previewLength = Email::previewLength;

QUuid idOf(const Email &email);
QString sender(const Email &email);
QString subject(const Email &email);
// The plain body on one line, cut to its first 120 characters; the body of an HTML-only message
// without the text of the document's head.
QString preview(const Email &email);
// "Unread email from <from>, subject <subject>", the fields as they are.
QString accessible(const Email &email);

MailListModel *makeModel(QObject *parent);
// The rows: the unread dot, the sender and how long ago it came, the subject, and two lines of
// the plain body; unread messages heavier.
QStyledItemDelegate *makeDelegate(QObject *parent);

} // namespace MailRowText
