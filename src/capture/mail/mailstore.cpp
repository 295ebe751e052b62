// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/mailstore.h"

#include "core/configstore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

MailStore::MailStore(ConfigStore &store, QObject *parent)
    : QObject(parent)
    , m_mailDir(store.mailDir())
    , m_dbPath(store.dbPath())
    , m_saveTimer(this)
{
    m_writer.setMaxThreadCount(1);
    m_writer.setExpiryTimeout(2000);
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(saveDelay);
    connect(&m_saveTimer, &QTimer::timeout, this, &MailStore::writeNow);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MailStore::flush);
    load();
}

MailStore::~MailStore()
{
    flush();
}

MailStore &MailStore::shared()
{
    static MailStore instance(ConfigStore::shared());
    return instance;
}

void MailStore::ingest(QByteArrayView rawMessage)
{
    std::optional<Email> email = parse(rawMessage);
    if (!email)
        return;
    QMetaObject::invokeMethod(
        this, [this, record = std::move(*email)] { add(record); }, Qt::QueuedConnection);
}

std::optional<Email> MailStore::parse(QByteArrayView rawMessage)
{
    return Email::fromRawMessage(rawMessage);
}

void MailStore::add(const Email &email)
{
    m_emails.prepend(email);
    int unread = m_unreadCount + 1;
    if (m_emails.size() > retentionCap) {
        const qsizetype dropped = std::count_if(m_emails.cbegin() + retentionCap, m_emails.cend(),
                                                [](const Email &e) { return !e.isRead; });
        m_emails.resize(retentionCap);
        unread = std::max(0, unread - int(dropped));
    }
    Q_EMIT emailsChanged();
    setUnreadCount(unread);
    schedulePersist();
    Q_EMIT newEmailReceived();
}

void MailStore::markRead(const QUuid &id)
{
    const auto it = std::find_if(m_emails.begin(), m_emails.end(),
                                 [&](const Email &e) { return e.id == id; });
    if (it == m_emails.end() || it->isRead)
        return;
    it->isRead = true;
    Q_EMIT emailsChanged();
    setUnreadCount(std::max(0, m_unreadCount - 1));
    schedulePersist();
}

void MailStore::markAllRead()
{
    bool changed = false;
    for (Email &email : m_emails) {
        if (!email.isRead) {
            email.isRead = true;
            changed = true;
        }
    }
    if (changed)
        Q_EMIT emailsChanged();
    setUnreadCount(0);
    schedulePersist();
}

void MailStore::remove(const QSet<QUuid> &ids)
{
    const qsizetype removed = m_emails.removeIf([&](const Email &e) { return ids.contains(e.id); });
    if (removed > 0)
        Q_EMIT emailsChanged();
    setUnreadCount(int(std::count_if(m_emails.cbegin(), m_emails.cend(),
                                     [](const Email &e) { return !e.isRead; })));
    schedulePersist();
}

void MailStore::enforceRetention()
{
    if (m_emails.size() <= retentionCap)
        return;
    const qsizetype dropped = std::count_if(m_emails.cbegin() + retentionCap, m_emails.cend(),
                                            [](const Email &e) { return !e.isRead; });
    m_emails.resize(retentionCap);
    Q_EMIT emailsChanged();
    setUnreadCount(std::max(0, m_unreadCount - int(dropped)));
}

void MailStore::schedulePersist()
{
    m_saveTimer.start();
}

void MailStore::flush()
{
    const bool pending = m_saveTimer.isActive();
    m_saveTimer.stop();
    m_writer.waitForDone();
    if (pending)
        writeToDisk(m_emails, m_mailDir, m_dbPath);
}

void MailStore::writeNow()
{
    // Every change restarts the timer, so the list now is the state after the
    // last change of the burst.
    m_writer.start([emails = m_emails, folder = m_mailDir, file = m_dbPath] {
        writeToDisk(emails, folder, file);
    });
}

bool MailStore::writeToDisk(const QList<Email> &emails, const QString &folder, const QString &file)
{
    const QByteArray json = Email::encodeList(emails);
    QDir().mkpath(folder);
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(json);
    return out.commit();
}

void MailStore::load()
{
    QFile file(m_dbPath);
    if (!file.exists())
        return;
    std::optional<QList<Email>> emails;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray data = file.readAll();
        file.close();
        if (data.trimmed().isEmpty())
            return; // nothing to lose
        emails = Email::decodeList(data);
    }
    if (!emails) {
        // The next save would replace up to 500 messages with an empty list:
        // keep the file for whoever can repair it.
        const QString stamp = QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-HHmmss"_qs);
        QString target = m_dbPath + u".corrupt-"_qs + stamp;
        for (int n = 2; QFile::exists(target); ++n)
            target = m_dbPath + u".corrupt-"_qs + stamp + u'-' + QString::number(n);
        if (QFile::rename(m_dbPath, target))
            m_setAsideFile = target;
        return;
    }
    m_emails = std::move(*emails);
    if (m_emails.size() > retentionCap)
        m_emails.resize(retentionCap);
    m_unreadCount = int(std::count_if(m_emails.cbegin(), m_emails.cend(),
                                      [](const Email &e) { return !e.isRead; }));
}

void MailStore::setUnreadCount(int count)
{
    if (count == m_unreadCount)
        return;
    m_unreadCount = count;
    Q_EMIT unreadCountChanged();
}
