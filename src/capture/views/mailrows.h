// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/mail/email.h"
#include "capture/views/recordlistmodel.h"

#include <QDateTime>
#include <QStyledItemDelegate>

#include <functional>

using MailListModel = RecordListModel<Email>;

// The texts of a mailbox row, with the mailbox's fallbacks.
namespace MailRowText {

inline constexpr int previewLength = 120;

QUuid idOf(const Email &email);
QString sender(const Email &email);
QString subject(const Email &email);
// The plain body on one line, cut to its first 120 characters.
QString preview(const Email &email);
// "Unread email from <from>, subject <subject>", the fields as they are.
QString accessible(const Email &email);

MailListModel *makeModel(QObject *parent);

} // namespace MailRowText

// Draws one message of the mailbox list: the unread dot, the sender and how long ago it came,
// the subject, and two lines of the plain body. Unread messages are drawn heavier.
class MailRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit MailRowDelegate(QObject *parent = nullptr);

    void setClock(Clock clock) { m_clock = std::move(clock); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    Clock m_clock;
};
