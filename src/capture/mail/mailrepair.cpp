// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/mailrepair.h"

#include "capture/mail/mailfile.h"
#include "core/filerestore.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

namespace MailRepair {

namespace {

QString journalPath(const QString &dbPath)
{
    return dbPath + QStringLiteral(".repairing");
}

QString folderOf(const QString &dbPath)
{
    return QFileInfo(dbPath).absolutePath();
}

// The journal's one line, read at the edge: the name of a file beside the mail file that a
// repair set aside, or empty when it is anything else.
QString setAsideNameIn(const QByteArray &journal, const QString &dbPath)
{
    const QString name = QString::fromUtf8(journal.trimmed());
    const QString prefix = QFileInfo(dbPath).fileName() + QStringLiteral(".corrupt-");
    if (!name.startsWith(prefix) || name.size() == prefix.size() || name.contains(u'/'))
        return {};
    return name;
}

} // namespace

QString underWay(const QString &dbPath)
{
    const QString journal = journalPath(dbPath);
    QFile file(journal);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString name = setAsideNameIn(file.read(4096), dbPath);
    file.close();
    const QString aside = name.isEmpty() ? QString() : folderOf(dbPath) + u'/' + name;
    if (aside.isEmpty() || !QFileInfo(aside).isFile()) {
        QFile::remove(journal);
        return {};
    }
    return aside;
}

bool anythingToLoad(const QString &dbPath)
{
    return QFileInfo::exists(dbPath) || QFileInfo::exists(journalPath(dbPath));
}

QString begin(const QString &dbPath)
{
    const QString folder = folderOf(dbPath);
    const QString aside = corruptFileAsideName(dbPath);
    QSaveFile journal(journalPath(dbPath));
    if (!journal.open(QIODevice::WriteOnly))
        return {};
    journal.setPermissions(MailFile::fileMode);
    journal.write(QFileInfo(aside).fileName().toUtf8() + '\n');
    if (!journal.commit())
        return {};
    MailFile::syncFolder(folder);
    // The mail file is left as it was when it cannot be moved: a copy serves the repair as well,
    // and the next save replaces the file.
    if (!QFile::rename(dbPath, aside) && !QFile::copy(dbPath, aside)) {
        QFile::remove(journalPath(dbPath));
        return {};
    }
    MailFile::syncFolder(folder);
    return aside;
}

QString cleanFilePath(const QString &dbPath)
{
    return dbPath + QStringLiteral(".repaired");
}

bool finish(const QString &dbPath)
{
    const QString folder = folderOf(dbPath);
    if (std::rename(QFile::encodeName(cleanFilePath(dbPath)).constData(),
                    QFile::encodeName(dbPath).constData())
        != 0)
        return false;
    MailFile::syncFolder(folder);
    // A crash before the journal goes takes the repair up again: the mail file then holds every
    // message the damaged file gave, and none of them is listed twice.
    QFile::remove(journalPath(dbPath));
    MailFile::syncFolder(folder);
    return true;
}

} // namespace MailRepair
