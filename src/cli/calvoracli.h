// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"
#include "core/phpversion.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

// Installing the command link failed for a reason of its own (file-system
// failures come as CalvoraCLIFileError). Each case names the link's location.
class CalvoraCLIInstallError : public DomainError
{
public:
    enum class Kind { existingNonSymlink = 1, verificationFailed = 2 };

    CalvoraCLIInstallError(Kind kind, const QString &linkPath);

    Kind kind() const noexcept { return m_kind; }
    QString linkPath() const { return m_linkPath; }
    // The text any caller shows for the error.
    QString errorDescription() const { return message(); }

    static QString describe(Kind kind, const QString &linkPath);

private:
    Kind m_kind;
    QString m_linkPath;
};

// A file-system step of the installation failed; the message is the system's
// description of the error.
class CalvoraCLIFileError : public DomainError
{
public:
    CalvoraCLIFileError(int systemError, const QString &path);

    int systemError() const noexcept { return code(); }
    QString path() const { return m_path; }

private:
    QString m_path;
};

// The executable's command-line mode: started as `calvora` or `calvora-cli`
// (or with `calvora-cli` as its first argument) it runs one command with a
// QCoreApplication only and exits with the command's status.
namespace CalvoraCLI {

// Returns only for a windowed start; in command-line mode the process ends in here.
// Call it before any QApplication exists.
void runIfInvokedAsCLI(int argc, char **argv);

// The command arguments (command word first) when the process arguments select
// command-line mode; none for a windowed start. Names compare case-sensitively.
std::optional<QStringList> commandArguments(const QStringList &processArguments);

QString usageText();

// Runs one command on the main thread and gives its exit status.
QCoro::Task<int> dispatch(QStringList arguments);

// Runs the program with this process's own standard streams and waits for it.
// A given environment replaces the child's whole environment; a given folder
// becomes its working folder. The child's exit status, the signal number when a
// signal ended it, or 1 (with a message on standard error) when it cannot start.
int runInteractive(const QString &executablePath, const QStringList &arguments,
                   const std::optional<QMap<QString, QString>> &environment = std::nullopt,
                   const std::optional<QString> &workingDirectory = std::nullopt);

// Toolchain commands.
int useCommand(const std::optional<QString> &version);
int phpCommand(const QStringList &arguments);
int composerCommand(const QStringList &arguments);
int artisanCommand(const QStringList &arguments);
void refreshPhpVersionLinks();
// The environment the toolchain commands run their programs in: this process's
// environment with the default PHP's folder and the binary folder put first on PATH.
QMap<QString, QString> toolEnvironment(const QString &phpBinaryPath);

// Site, log and status commands.
int listCommand();
int openCommand(const std::optional<QString> &site);
int revealCommand(const std::optional<QString> &site);
int logsCommand(const QStringList &arguments);
int statusCommand();
// The log file `logs` shows for these arguments, and whether it follows it.
struct LogSelection
{
    QString path;
    bool follow = false;
};
LogSelection selectLog(const QStringList &arguments, const QString &logDir,
                       PhpVersion defaultPhpVersion);

// Command link installer.
QString symlinkURL();
// Installs the link to this executable and gives the target it points at.
// Throws CalvoraCLIInstallError or CalvoraCLIFileError.
QString installSymlink();
// Same, for a given link location and the path the executable was started by.
QString installSymlink(const QString &linkPath, const QString &invocationPath);
bool verifySymlink(const QString &linkPath,
                   const std::optional<QString> &expectedTarget = std::nullopt);
int installCommand();
int uninstallSymlink();

// Runs the built-in suites; 0 only when every selected check passed.
int testCommand(const QStringList &arguments);

} // namespace CalvoraCLI
