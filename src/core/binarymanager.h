// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/phpversion.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class ConfigStore;

// Finds the programs the stack runs: the application's own `bin` copy first,
// then Homebrew on Linux, then the distribution's paths; when nothing is
// found, the distribution's path all the same, so that callers always have a
// path to try and report the failure when it does not start. Nothing is cached but the version
// of an unversioned system PHP, keyed by the program's size and time: a program installed while
// the application runs is found by the next call.
// Also writes the sendmail shim that every PHP-FPM pool uses.
class BinaryManager final : public QObject
{
    Q_OBJECT

public:
    // `systemRoot` prefixes every path outside the application's folder
    // ("/" normally; a temporary folder in tests).
    explicit BinaryManager(ConfigStore &store, const QString &systemRoot = QStringLiteral("/"),
                           QObject *parent = nullptr);
    static BinaryManager &shared();

    QString binDir() const { return m_binDir; }

    QString nginxPath() const;
    QString dnsmasqPath() const;
    QString cloudflaredPath() const;
    QString phpFpmPath(PhpVersion version) const;
    QString phpBinaryPath(PhpVersion version) const;
    std::optional<QString> composerPath() const;
    QString mimeTypesPath() const;
    QString msmtpPath() const;

    bool hasOwnBinary(const QString &name) const;
    std::optional<QString> phpInstallDirectory(PhpVersion version) const;
    bool isCloudflaredInstalled() const;
    // The configured versions whose PHP program exists, in settings order.
    QList<PhpVersion> installedPhpVersions() const;
    // Of `versions`, those whose PHP program exists, in their order. It may run the system's
    // unversioned PHP once to learn its version, and reads no settings: a worker thread may ask.
    QList<PhpVersion> installedPhpVersions(const QList<PhpVersion> &versions) const;

    // Writes bin/sendmail (mode 0755, atomically) for the current mail port.
    // Never fails; a missing shim only shows as mail that does not arrive.
    void installSendmailShim() const;
    QString sendmailShimPath() const { return m_binDir + QStringLiteral("/sendmail"); }
    // The script text for a mail port.
    QString sendmailShimScript(qint64 port) const;

    // The envelope sender used when a message names none.
    static QString fallbackSender() { return QStringLiteral("calvora@localhost"); }

    // The "major.minor" of the distribution's unversioned `/usr/bin/php` (Fedora ships one PHP
    // under that name), asked of the program itself; nothing when it is missing or does not
    // answer. Serves a version's PHP and PHP-FPM when no versioned program exists.
    std::optional<PhpVersion> unversionedSystemPhpVersion() const;

private:
    QString system(const QString &absolutePath) const;
    QString homebrew(const QString &relativePath) const;
    static QString firstExisting(const QStringList &candidates);
    // firstExisting(), but when no candidate exists, the unversioned system program
    // (`/usr/bin/php`, `/usr/sbin/php-fpm`) if the system's unversioned PHP is this version.
    QString firstExistingOrUnversioned(const QStringList &candidates, PhpVersion version,
                                       const QString &unversionedPath) const;

    struct ProgramStamp
    {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        std::optional<PhpVersion> version;
    };

    ConfigStore &m_store;
    QString m_systemRoot;
    QString m_binDir;
    // Locators are called from worker threads too (site scans).
    mutable QMutex m_unversionedLock;
    mutable ProgramStamp m_unversionedPhp;
};
