// SPDX-License-Identifier: GPL-3.0-or-later
#include "laravelapp.h"

#include "testenvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

namespace LaravelApp {

// Gives a test its own copy of the sample project and runs commands in it: copyTo() lays down the
// tree, then artisan() starts PHP there and packs the outcome into a ChildRun. A copy that fails
// stops at once and leaves what it has already written.
bool copyTo(const QString &folder)
{
    const QString from = TestFiles::sourcePath(QStringLiteral("data/projects/laravel-app"));
    if (!QDir().mkpath(folder))
        return false;
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // The rest keeps its leading slash: /a/app/routes/web.php with /a/app as `from` gives
        // /routes/web.php.
        const QString target = folder + source.mid(from.size());
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(source, target)) {
            // QFile::copy does not overwrite, so a file already in `folder` also ends here.
            return false;
        }
    }
    return true;
}

ChildRun artisan(const QString &folder, const QStringList &arguments)
{
    ChildRun run;
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(php, QStringList {QStringLiteral("artisan")} + arguments);
    if (!process.waitForStarted()) {
        run.failedToStart = true;
        run.errorString = process.errorString();
        return run;
    }
    if (!process.waitForFinished(120'000)) {
        run.timedOut = true;
        process.kill();
        // Lets the killed process end before its output and exit status are read; a run killed
        // here counts as crashed as well as timed out.
        process.waitForFinished();
    }
    run.stdOut = process.readAllStandardOutput();
    run.stdErr = process.readAllStandardError();
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    return run;
}

} // namespace LaravelApp
