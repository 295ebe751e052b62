// SPDX-License-Identifier: GPL-3.0-or-later
#include "gitrepo.h"

#include "core/processrunner.h"
#include "testenvironment.h"

#include <QDir>

namespace GitRepo {

// Runs the system's git and waits for it, and builds throwaway repositories from that one call.
// create() makes the folder, initialises it on main, writes the files and commits them, passing
// one error string through its git calls and reading it at the end. createLaravel() only supplies
// a fixed set of files to create().
QString git(const QString &folder, const QStringList &arguments, QString *error)
{
    // The identity comes from here, so that a commit works on a machine where git has no user
    // configured.
    const QMap<QString, QString> environment {
        {QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Test")},
        {QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("test@example.invalid")},
        {QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Test")},
        {QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("test@example.invalid")},
    };
    const ProcessResult result
        = ProcessRunner::run(QStringLiteral("/usr/bin/git"),
                             QStringList {QStringLiteral("-c"), QStringLiteral("safe.directory=*"),
                                          QStringLiteral("-C"), folder}
                                 + arguments,
                             environment, {}, 60);
    // Success leaves `error` untouched, so a caller can pass one string to several calls and check
    // it once.
    if (result.exitCode != 0 && error)
        *error = result.stdErr;
    return result.stdOut;
}

bool create(const QString &folder, const QStringList &files)
{
    QDir().mkpath(folder);
    QString error;
    git(folder,
        {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"),
         QStringLiteral("main")},
        &error);
    for (const QString &file : files) {
        // Split at the first "=" only: ".env.example=APP_ENV=local" gives the path ".env.example"
        // and the content "APP_ENV=local".
        const qsizetype equals = file.indexOf(u'=');
        const QString path = folder + u'/' + file.left(equals);
        QDir().mkpath(QFileInfo(path).path());
        TestFiles::write(path, file.mid(equals + 1).toUtf8());
    }
    git(folder, {QStringLiteral("add"), QStringLiteral("-A")}, &error);
    // --allow-empty gives a commit for an empty `files` too; a worktree needs one to start from.
    git(folder,
        {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
         QStringLiteral("-m"), QStringLiteral("first")},
        &error);
    return error.isEmpty();
}

bool createLaravel(const QString &folder, const QString &envExample)
{
    return create(
        folder,
        {QStringLiteral("artisan=#!/usr/bin/env php\n"),
         QStringLiteral(".env.example=") + envExample,
         QStringLiteral("public/index.php=<?php echo 'branch ', basename(dirname(__DIR__));"),
         QStringLiteral("database/database.sqlite=committed"),
         QStringLiteral("database/database.sqlite-wal=committed"),
         QStringLiteral("bootstrap/cache/config.php=<?php return [];")});
}

} // namespace GitRepo
