// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/mail/email.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <optional>

class ConfigStore;

// The caught mail, newest first and at most 500 messages, with the number of
// unread ones; kept in mail/mail.db so that it survives a restart. Confined to
// the main thread except ingest() and parse(). Changes are saved together
// shortly after the last one, on a writer thread, atomically; a pending save
// is written at once when the store goes away or the application quits.
class MailStore final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<Email> emails READ emails NOTIFY emailsChanged)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY unreadCountChanged)

public:
    static constexpr qsizetype retentionCap = 500;
    static constexpr std::chrono::milliseconds saveDelay {200};

    // Reads the mail file of `store` at once. A file that cannot be read as
    // mail is moved aside (mail.db.corrupt-<time>) rather than overwritten by
    // the next save.
    explicit MailStore(ConfigStore &store, QObject *parent = nullptr);
    ~MailStore() override;

    static MailStore &shared();

    const QList<Email> &emails() const { return m_emails; }
    int unreadCount() const { return m_unreadCount; }

    // Any thread: parses the message on the calling thread and hands the
    // record to the main thread, where it is added. An empty message is dropped.
    void ingest(QByteArrayView rawMessage);
    // Any thread; uses no state of the store.
    static std::optional<Email> parse(QByteArrayView rawMessage);

    void add(const Email &email);
    void markRead(const QUuid &id);
    void markAllRead();
    // Removes the messages with these ids; unknown ids are ignored.
    void remove(const QSet<QUuid> &ids);
    // Trims the list to the cap and corrects the unread count; does not save.
    void enforceRetention();
    // Saves the current list after the save delay, replacing a save that has
    // not been written yet.
    void schedulePersist();
    // Writes a pending save now and waits for every write to finish.
    void flush();

    // The file where a corrupt mail file was moved at load, if it was.
    QString setAsideFile() const { return m_setAsideFile; }

    // Writes the list as the mail file atomically, creating the folder first.
    static bool writeToDisk(const QList<Email> &emails, const QString &folder, const QString &file);

Q_SIGNALS:
    void emailsChanged();
    void unreadCountChanged();
    void newEmailReceived();

private:
    void load();
    void setUnreadCount(int count);
    void writeNow();

    QString m_mailDir;
    QString m_dbPath;
    QList<Email> m_emails;
    int m_unreadCount = 0;
    QString m_setAsideFile;
    QTimer m_saveTimer;
    QThreadPool m_writer; // one thread: writes never overlap and keep their order
};
