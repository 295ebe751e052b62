// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/phpversion.h"
#include "core/processrunner.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

class BinaryManager;
class NotificationManager;

// Runs Composer and Artisan in a project folder with the PHP version the site uses, keeps the
// output of the last command and posts a notification for each outcome. Main-thread confined;
// the commands themselves run on worker threads.
class LaravelToolsManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isExecuting READ isExecuting NOTIFY isExecutingChanged)
    Q_PROPERTY(QString lastOutput READ lastOutput NOTIFY lastOutputChanged)

public:
    // Finds Composer, installing it first when it is missing; none when neither worked.
    using ComposerLocator = std::function<QCoro::Task<std::optional<QString>>()>;

    static constexpr double commandTimeoutSeconds = 600;
    static inline const QString composerMissingText = QStringLiteral(
        "Error: Composer could not be found or downloaded. Please check your internet connection.");

    // The configuration folders the site's pool reads, for the command-line PHP to read too.
    using ScanDirectories = std::function<QStringList(PhpVersion)>;

    LaravelToolsManager(BinaryManager &binaries, NotificationManager &notifications,
                        ComposerLocator findComposer, ScanDirectories scanDirectories = {},
                        QObject *parent = nullptr);
    static LaravelToolsManager &shared();

    // True while at least one command runs.
    bool isExecuting() const { return m_running > 0; }
    QString lastOutput() const { return m_lastOutput; }

    // The artisan commands take their arguments as ProcessRunner splits a command line.
    static QStringList splitArguments(const QString &commandLine)
    {
        return ProcessRunner::splitArguments(commandLine);
    }

    // What failed, from the output of a failed Composer run: from the error's own first line
    // on, without Composer's warnings about its environment, the usage synopsis it appends to
    // a command's error, or the blank padding of its error blocks.
    static QString composerFailure(const QString &output);

    // `php artisan <arguments>` in the folder; true only on exit status 0.
    QCoro::Task<bool> runArtisan(QStringList arguments, QString projectFolder,
                                 PhpVersion phpVersion);
    // `composer <arguments>` in the folder, with the version's PHP first on the search path;
    // true only on exit status 0.
    QCoro::Task<bool> runComposer(QStringList arguments, QString projectFolder,
                                  PhpVersion phpVersion);

Q_SIGNALS:
    void isExecutingChanged();
    void lastOutputChanged();

private:
    void begin();
    void end();
    void setLastOutput(const QString &text);
    QMap<QString, QString> phpEnvironment(PhpVersion version) const;

    BinaryManager &m_binaries;
    NotificationManager &m_notifications;
    ComposerLocator m_findComposer;
    ScanDirectories m_scanDirectories;
    int m_running = 0;
    QString m_lastOutput;
};
