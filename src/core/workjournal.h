// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/folderlock.h"

#include <QString>
#include <QStringList>

#include <optional>

// The record of the work folders this application makes among the user's files (staging
// copies, extraction folders) and must clear when a run that filled one was killed midway. A
// folder is recorded with a random token that its owner file also carries; a sweep removes only
// recorded folders whose owner file still carries their token and that no live process holds.
// Nothing is ever removed for its name: a folder that was not recorded, or whose proof is gone,
// is left alone. Nor is it reached through a link: a folder is recorded with the folder the
// application made it in, and every path below that is walked one name at a time, a link in
// the way ending the walk.
//
// One file per folder in the journal's own folder, each written whole, so the application and
// the command line share the journal without a lock. Any thread; every call blocks.
class WorkJournal
{
public:
    // `folder` is the journal's folder, made private to the user on the first record.
    explicit WorkJournal(QString folder);

    const QString &folder() const { return m_folder; }

    // A work folder made, locked and recorded by this process, for as long as the object
    // lives. Its destruction ends the work: the folder is removed (a link inside is removed,
    // never followed), then its record. Should the removal fail, the record stays, so that a
    // later sweep finishes it.
    class Folder
    {
    public:
        // Makes `path` (whose parent must exist and which must not) private to the user, locks
        // it and records it under `kind`; throws std::runtime_error. `base`, a folder above
        // `path`, is where the application made it: the folders between them must be folders,
        // not links, now and when the folder is removed.
        Folder(const WorkJournal &journal, const QString &base, const QString &path,
               const QString &kind);
        ~Folder();
        Folder(const Folder &) = delete;
        Folder &operator=(const Folder &) = delete;

        const QString &path() const { return m_path; }

    private:
        QString m_base;
        QString m_path;
        QString m_record;
        std::optional<FolderLock> m_lock;
    };

    // Removes every recorded folder of the `kinds` that was left by a process gone, and drops
    // the records of folders that are gone or no longer carry their token. Returns the folders
    // removed.
    QStringList sweep(const QStringList &kinds) const;

private:
    QString m_folder;
};
