// SPDX-License-Identifier: GPL-3.0-or-later
// Messages, files and lists the mail store's tests share.
#pragma once

#include "capture/mail/mailstore.h"
#include "support/testenvironment.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <pthread.h>
#include <sys/stat.h>

namespace MailStoreTestData {

using namespace Qt::Literals::StringLiterals;

inline Email makeEmail(const QString &subject, bool read = false)
{
    const QString raw = u"Subject: "_s + subject + u"\n\nbody of "_s + subject;
    Email email = *MailStore::parse(raw.toUtf8());
    email.isRead = read;
    return email;
}

inline QList<Email> makeEmails(int count, int readEvery = 0)
{
    QList<Email> emails;
    for (int i = 0; i < count; ++i)
        emails.append(makeEmail(QString::number(i), readEvery > 0 && i % readEvery == 0));
    return emails;
}

// A save of anything but newer mail replaces the file, so a new identity shows that it happened.
inline ino_t fileIdentity(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

inline QStringList subjects(const QList<Email> &emails)
{
    QStringList result;
    for (const Email &email : emails)
        result.append(email.subject);
    return result;
}

inline std::optional<QList<Email>> readFile(const QString &path)
{
    return Email::decodeList(TestFiles::read(path));
}

// A message whose bodies are too large to stay in the list: a plain and an HTML part, with text
// that JSON escapes and text outside ASCII.
inline Email makeLargeEmail(const QString &subject, bool read = false)
{
    const QString line = u"Zeile \"%1\" \\ tab\t äöü ✉ of "_s.arg(subject) + subject;
    QString text;
    while (text.size() < 40'000)
        text += line + u'\n';
    Email email = makeEmail(subject, read);
    email.body = text;
    email.htmlBody = MailText(QString(u"<html><head><title>T</title></head><body><p>"_s + text + u"</p></body></html>"_s));
    return email;
}

// Reporting that keeps the lines the store logs and notifies no one.
inline MailStore::Reporting loggingInto(QStringList &logged)
{
    return {[&logged](const QString &line) { logged << line; },
            [](const QString &, const QString &) {},
            {}};
}

// The listed messages with their bodies, as the mailbox shows them.
inline QList<Email> complete(const MailStore &store)
{
    QList<Email> whole;
    const MailStore::Bodies bodies = store.bodies();
    for (const Email &email : store.emails()) {
        std::optional<Email> read = bodies.complete(email);
        if (!read)
            return {};
        whole.append(*read);
    }
    return whole;
}

// Holds a save of the store once it is written, before it is synced and while the file is still
// its own, until released, as a slow disk would hold it: the first save, or the next one once
// asked; and keeps the lines the store logs and counts the saves written. Held at `syncing`, a
// save of senders' messages is held as its sync starts, once the file is free for the next.
struct HeldSave
{
    enum class At { written, syncing };

    explicit HeldSave(bool holdFirst = false, At at = At::written)
        : holding(holdFirst)
        , at(at)
    { }

    MailStore::Reporting reporting()
    {
        MailStore::Reporting reporting;
        reporting.log = [this](const QString &line) { logged.append(line); };
        reporting.notify = [](const QString &, const QString &) {};
        reporting.written = [this](qsizetype) {
            std::unique_lock guard(lock);
            ++written;
            changed.notify_all();
            if (at == At::written)
                holdHere(guard);
        };
        reporting.syncing = [this] {
            std::unique_lock guard(lock);
            char name[16] = {};
            ::pthread_getname_np(::pthread_self(), name, sizeof name);
            syncedOn.push_back(QString::fromLatin1(name));
            if (at == At::syncing)
                holdHere(guard);
        };
        return reporting;
    }
    void holdNext()
    {
        std::lock_guard guard(lock);
        holding = true;
    }
    bool waitUntilHeld()
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return held; });
    }
    void release()
    {
        {
            std::lock_guard guard(lock);
            released = true;
        }
        changed.notify_all();
    }

    QStringList logged;
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false;
    const At at;
    bool held = false;
    bool released = false;
    int written = 0;
    // The thread each save was synced on, by its name.
    QStringList syncedOn;

private:
    void holdHere(std::unique_lock<std::mutex> &guard)
    {
        if (!std::exchange(holding, false))
            return;
        held = true;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
    }
};

} // namespace MailStoreTestData
