// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"
#include "core/processrunner.h"
#include "databases/databaseservicemodel.h"

#include <QFileInfo>

// A failure of a database service operation. The message is the text the panes show for the
// kind; the code tells the cases apart.
class DatabaseError : public DomainError
{
public:
    enum Code {
        binaryNotFoundCode = 1,
        binaryNotExecutableCode,
        initializationFailedCode,
        reverbNotInstalledCode,
        reverbProjectRequiredCode,
        portInUseCode,
        portReservedCode,
        abandonedCode,
        socketPathTooLongCode,
    };

    DatabaseError(Code code, const QString &message)
        : DomainError(QStringLiteral("DatabaseManager"), code, message)
    { }

    // `installHint` says how to get the program ("Install via apt ('apt-get install
    // redis-server')"); the text always holds "binary not found", which discovery looks for.
    static DatabaseError binaryNotFound(DatabaseKind kind, const QString &installHint)
    {
        return {binaryNotFoundCode,
                DatabaseKinds::displayName(kind) + QStringLiteral(" binary not found. ")
                    + installHint
                    + QStringLiteral(" or place the binary in the Calvora bin directory.")};
    }
    static DatabaseError binaryNotExecutable(const QString &path)
    {
        return {binaryNotExecutableCode, QStringLiteral("Database binary at ") + path
                                             + QStringLiteral(" is not executable.")};
    }
    static DatabaseError initializationFailed(DatabaseKind kind, const QString &details)
    {
        return {initializationFailedCode, QStringLiteral("Could not initialize ")
                                              + DatabaseKinds::displayName(kind)
                                              + QStringLiteral(": ") + details};
    }
    static DatabaseError reverbNotInstalled(const QString &site)
    {
        return {reverbNotInstalledCode,
                QStringLiteral("Laravel Reverb is not installed in ") + site
                    + QStringLiteral(". Install it in that project before starting the server.")};
    }
    static DatabaseError reverbProjectRequired()
    {
        return {reverbProjectRequiredCode,
                QStringLiteral("Choose a Laravel project for Reverb. Reverb runs per project "
                               "through php artisan reverb:start.")};
    }
    static DatabaseError portInUse(DatabaseKind kind, qint64 port)
    {
        return {portInUseCode,
                DatabaseKinds::displayName(kind) + QStringLiteral(" cannot start: port ")
                    + QString::number(port)
                    + QStringLiteral(" on 127.0.0.1 is already in use.")};
    }
    // The web server answers on this port; a service started there would never be reached.
    static DatabaseError portReserved(DatabaseKind kind, qint64 port)
    {
        return {portReservedCode,
                DatabaseKinds::displayName(kind) + QStringLiteral(" cannot start: port ")
                    + QString::number(port)
                    + QStringLiteral(" is the web server's own port. Choose another port.")};
    }
    // The kernel takes a Unix socket's path up to `longest` bytes, and no folder of ours fits it.
    static DatabaseError socketPathTooLong(DatabaseKind kind, const QString &path, int longest)
    {
        return {socketPathTooLongCode,
                DatabaseKinds::displayName(kind) + QStringLiteral(" cannot start: the path of its "
                                                                  "socket, ")
                    + path + QStringLiteral(", is longer than the ") + QString::number(longest)
                    + QStringLiteral(" bytes the system allows. Move the data folder to a "
                                     "shorter path.")};
    }
    static DatabaseError abandoned(DatabaseKind kind)
    {
        return {abandonedCode,
                QStringLiteral("The start of ") + DatabaseKinds::displayName(kind)
                    + QStringLiteral(" was abandoned.")};
    }
};

namespace DatabaseErrors {
// The text a failure shows: its own message for ours and for a program that could not start.
inline QString describe(const std::exception &error)
{
    if (const auto *domain = dynamic_cast<const DomainError *>(&error))
        return domain->message();
    if (const auto *launch = dynamic_cast<const ProcessLaunchError *>(&error))
        return launch->message();
    return QString::fromUtf8(error.what());
}
} // namespace DatabaseErrors

namespace DatabasePrograms {
// A regular file the user may run.
inline bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}
} // namespace DatabasePrograms
