// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/phpversion.h"
#include "provisioning/phpextensioninspection.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <optional>

class BinaryManager;
class ErrorPresenter;
class PhpFpmManager;

// The extension rows of one PHP version at a time, and switching them on or off through the one
// ini file per version that Calvora owns (conf.d/20-calvora-extensions.ini under the version's
// PHP configuration folder). The PHP installation's own ini files are never edited: what its own
// configuration loads reads `runtime` and cannot be switched. Main thread only.
class PhpExtensionManager final : public QObject
{
    Q_OBJECT

public:
    PhpExtensionManager(BinaryManager &binary, PhpFpmManager &fpm, ErrorPresenter &presenter,
                        QObject *parent = nullptr);
    static PhpExtensionManager &shared();

    // "20-calvora-extensions.ini".
    static QString managedIniName();
    QString managedIniPath(PhpVersion version) const;

    // The rows of activeVersion (the placeholders until its first inspection has ended).
    const QList<PhpExtensionInfo> &extensions() const { return m_extensions; }
    // The version the rows belong to; none before the first load.
    std::optional<PhpVersion> activeVersion() const { return m_activeVersion; }
    bool isLoading() const { return m_isLoading; }
    // Extensions whose switch is under way.
    const QSet<QString> &updatingNames() const { return m_updatingNames; }
    // The last inspection or switching failure.
    const std::optional<QString> &lastError() const { return m_lastError; }

    // Inspects the version and publishes its rows. When another version is asked for before the
    // result arrives, the result is dropped: the last version asked for wins. Never throws.
    QCoro::Task<void> load(PhpVersion version);

    // Switches one extension of activeVersion through the managed ini, checks with PHP that the
    // change took, and restarts the version's PHP-FPM pool; any failure puts the file back byte
    // for byte, shows an error toast and reloads the rows. Requests for another version, for a row
    // that cannot be switched or for the state a row already has do nothing. Switches of one
    // version run one after another. Never throws.
    QCoro::Task<void> setEnabled(bool enabled, QString name, PhpVersion version);

    // The managed ini text after switching one extension: the extension's earlier directive lines
    // (plain, commented, quoted) give way to one directive at the end, "; "-prefixed when off;
    // the user's other lines stay where they are.
    static QString rewrittenIni(const QString &content, const QString &name, bool enabled);

Q_SIGNALS:
    void extensionsChanged();
    void activeVersionChanged();
    void isLoadingChanged();
    void updatingNamesChanged();
    void lastErrorChanged();

private:
    QCoro::Task<void> runSwitch(bool enabled, QString name, PhpVersion version);
    QCoro::Task<void> reportFailure(QString name, PhpVersion version, QString message, QString path,
                                    std::optional<QByteArray> previous);
    QCoro::Task<void> restartPool(PhpVersion version);

    void setExtensions(const QList<PhpExtensionInfo> &extensions);
    void setActiveVersion(PhpVersion version);
    void setLoading(bool loading);
    void setLastError(const std::optional<QString> &error);
    void setUpdating(const QString &name, bool updating);

    BinaryManager &m_binary;
    PhpFpmManager &m_fpm;
    ErrorPresenter &m_presenter;
    QList<PhpExtensionInfo> m_extensions;
    std::optional<PhpVersion> m_activeVersion;
    bool m_isLoading = false;
    QSet<QString> m_updatingNames;
    std::optional<QString> m_lastError;
    // Versions whose managed ini a switch is changing; a later switch waits for it.
    QSet<PhpVersion> m_switching;
};
