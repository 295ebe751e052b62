// SPDX-License-Identifier: GPL-3.0-or-later
#include "vscodelauncher.h"

#include "core/errorpresenter.h"
#include "core/processrunner.h"
#include "platform/desktop.h"

#include <QFile>
#include <QPointer>
#include <QTextStream>

#include <QCoroTask>

namespace VSCodeLauncher {
namespace {

const QString viewLogs = QStringLiteral("View Logs");

// The program and fixed arguments of a desktop entry's Exec line, its field codes dropped.
QStringList desktopEntryCommand(const QString &entryPath)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream stream(&file);
    bool inEntry = false;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inEntry || !line.startsWith(QStringLiteral("Exec=")))
            continue;
        QStringList command;
        const QStringList words = ProcessRunner::splitArguments(line.mid(5));
        for (const QString &word : words) {
            if (!(word.size() == 2 && word.startsWith(u'%')))
                command.append(word);
        }
        return command;
    }
    return {};
}

// Runs the `code` command off the main thread and reports a failure as a toast. The pane may
// be gone by the time the command ends; the presenter is not.
QCoro::Task<void> runCodeCommand(QPointer<ErrorPresenter> presenter, QString program,
                                 QString folder)
{
    QString failure;
    try {
        QCoro::Task<ProcessResult> run = ProcessRunner::runAsync(
            program, {folder}, {}, {}, timeoutSeconds,
            ProcessRunner::defaultMaxOutputBytes);
        const ProcessResult result = co_await std::move(run);
        if (result.exitCode != 0) {
            if (!result.stdErr.isEmpty())
                failure = result.stdErr;
            else if (!result.stdOut.isEmpty())
                failure = result.stdOut;
            else
                failure = QStringLiteral("The code command exited with status %1.")
                              .arg(result.exitCode);
        }
    } catch (const ProcessLaunchError &error) {
        failure = error.message();
    }
    if (!failure.isEmpty() && presenter)
        presenter->showError(failedTitle, failure, viewLogs);
}

} // namespace

QCoro::Task<void> openFolder(Desktop &desktop, ErrorPresenter &presenter, QString folder)
{
    if (const std::optional<QString> entry
        = desktop.findApplication(QStringLiteral("code.desktop"))) {
        QStringList command = desktopEntryCommand(*entry);
        if (command.isEmpty())
            command = {QStringLiteral("code")};
        const QString program = command.takeFirst();
        if (!desktop.launchDetached(program, command << folder))
            presenter.showError(failedTitle,
                                QStringLiteral("Visual Studio Code could not be started (")
                                    + program + QStringLiteral(")."),
                                viewLogs);
        co_return;
    }
    if (const std::optional<QString> code = ProcessRunner::which(QStringLiteral("code"))) {
        // The references are not used past this point: the command's run may outlive them.
        co_await runCodeCommand(&presenter, *code, folder);
        co_return;
    }
    presenter.showError(notFoundTitle, notFoundMessage, viewLogs);
}

} // namespace VSCodeLauncher
