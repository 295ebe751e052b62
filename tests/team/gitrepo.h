// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// Real git repositories for the worktree tests.
namespace GitRepo {

// Runs git in `folder`; its standard output, or a failed QTest check's text in `error`.
QString git(const QString &folder, const QStringList &arguments, QString *error = nullptr);
// A repository with one commit of `files` (path, content pairs as "path=content").
bool create(const QString &folder, const QStringList &files);
// A Laravel-shaped project: artisan, .env.example, a committed SQLite database with its -wal
// file and a cached configuration.
bool createLaravel(const QString &folder, const QString &envExample);

} // namespace GitRepo
