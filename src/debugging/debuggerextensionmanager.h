// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "debugging/extensionruntimestate.h"
#include "debugging/publishedstate.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

class BinaryManager;
class ConfigStore;
class ErrorPresenter;
class NginxManager;
class PhpFpmManager;
class QNetworkAccessManager;
class UserDefaults;

// The machine behind a per-site switch of a PHP debugging extension (Xdebug, SPX): the switched-on
// sites, stored under the tool's key; the runtime state of each PHP version; the last message of
// each site; the switching chain with its rollback; and the hand-over that keeps the two tools off
// the same site. Each tool adds what is its own: the ini text, the probes, the install routes and
// how its pools are brought up and down.
//
// Main thread only.
class DebuggerExtensionManager : public QObject
{
    Q_OBJECT

public:
    ~DebuggerExtensionManager() override;

    // Collaborators the shared instance finds by itself; tests set their own.
    // The registry's current sites; without one no site counts as switched on.
    void setSiteListProvider(std::function<QList<Site>()> provider);
    // NginxManager::shared() when none is set.
    virtual void setNginxManager(NginxManager *nginx);
    // ErrorPresenter::shared() when none is set.
    void setPresenter(ErrorPresenter *presenter);
    // The root certificate that HTTPS probes trust.
    void setRootCertificatePath(QString path);

    // Published state.
    const QSet<QString> &enabledSiteNames() const { return m_enabledSiteNames; }
    const QMap<PhpVersion, ExtensionRuntimeState> &runtimeStates() const { return m_runtimeStates; }
    const QSet<PhpVersion> &installingVersions() const { return m_installingVersions; }
    const QMap<QString, QString> &lastError() const { return m_lastError; }
    const QMap<QString, QString> &lastSuccess() const { return m_lastSuccess; }

    ExtensionRuntimeState runtimeState(PhpVersion version) const;
    std::optional<QString> lastErrorText(const Site &site) const;
    std::optional<QString> lastSuccessText(const Site &site) const;
    // Some current site of the version has its switch on.
    bool hasEnabledSite(PhpVersion version) const;
    // The managed ini file of the version.
    virtual QString iniPath(PhpVersion version) const = 0;

    // Switches the tool on or off for the site; refused silently while the site has an
    // operation. Reports through the published state, the log and toasts; never throws.
    QCoro::Task<void> setEnabled(bool enabled, Site site);

    // Stores the message as the site's last error, logs it and shows the error toast.
    void recordFailure(const QString &message, const Site &site);
    void persistEnabledSiteNames();

Q_SIGNALS:
    void enabledSiteNamesChanged();
    void runtimeStatesChanged();
    void siteOperationsChanged();
    void installingVersionsChanged();
    void lastErrorChanged();
    void lastSuccessChanged();

protected:
    // The tool's name as messages show it, and the key that stores its switched-on sites.
    DebuggerExtensionManager(QString toolName, QString enabledSitesStorageKey,
                             UserDefaults &defaults, PhpFpmManager &phpFpm,
                             QObject *parent = nullptr);

    // What a switch changes, to be put back when it fails.
    struct SwitchSnapshot
    {
        QSet<QString> enabledSiteNames;
        std::optional<QByteArray> ini;
    };
    // The sites a removal took off the list, and their versions in order.
    struct DroppedSites
    {
        QList<Site> sites;
        QList<PhpVersion> versions;
    };

    // A shared instance, given the shared collaborators.
    template<typename Manager>
    static Manager *withSharedCollaborators(Manager *manager)
    {
        useSharedCollaborators(*manager);
        return manager;
    }
    static void useSharedCollaborators(DebuggerExtensionManager &manager);

    virtual QCoro::Task<void> enable(Site site) = 0;
    virtual QCoro::Task<void> disable(Site site) = 0;
    // The steps both tools have, and the site's operation: whether one is under way, marking a
    // step, ending it.
    enum class Step { enabling, disabling, installing };
    virtual bool hasOperation(const QString &name) const = 0;
    virtual void markStep(const QString &name, Step step) = 0;
    virtual void endOperation(const QString &name) = 0;

    // Switches the other tool off for the site first; false, with the failure recorded, when it
    // stays on.
    QCoro::Task<bool> releaseFromOtherTool(Site site);
    virtual DebuggerExtensionManager &otherTool() const = 0;

    SwitchSnapshot snapshot(PhpVersion version) const;
    void restore(const SwitchSnapshot &snapshot, PhpVersion version);
    void addEnabledSite(const QString &name);
    // Clears the site's messages and, when its switch is on, marks it as being switched off and
    // takes it off the list; the snapshot is what was there before.
    std::optional<SwitchSnapshot> beginDisabling(const Site &site);
    // Stores the list and gives the version's runtime state what is left of its switches.
    void finishDisabling(PhpVersion version, bool remaining);
    // Stores the list, marks the version active and reports the switch.
    void finishEnabling(const Site &site, const QString &extensionPath, const QString &message,
                        const QString &toastText);
    // Records the failure and ends the site's operation.
    void failSwitch(const Site &site, const QString &error);
    // Nothing is under way for the site or its version, so an install may start.
    bool mayInstall(const Site &site) const;
    // Marks the install under way for the site and its version.
    void beginInstalling(const Site &site);
    // Ends the install with the version's extension, or records the message when there is none;
    // false then.
    bool endInstalling(const Site &site, const std::optional<QString> &extensionPath,
                       const QString &message);
    // Whether php, started without ini files, loads the extension file given with the directive
    // (zend_extension or extension). Runs php on the calling thread.
    static bool phpLoadsExtensionFile(const QString &phpPath, const QString &directive,
                                      const QString &extensionPath, const QString &extensionName);
    // Whether the version's build loads the extension by itself, in any mode, so that the managed
    // file must not load it a second time. Only the version's own scan folders (of its debugger
    // pool or of its regular one) count: an earlier managed file must not answer for the build.
    QCoro::Task<bool> buildLoadsExtension(PhpVersion version, bool debuggerPool,
                                          QString extensionName);
    // Takes the sites off the list; empty when none of them was on.
    DroppedSites dropSites(const QList<Site> &sites);
    // Takes a site whose PHP version changed off the list; false when there is nothing to move.
    bool dropMovedSite(const Site &previous, const Site &updated);
    // Best effort, for a rollback: rewrites the sites' server blocks and reloads nginx.
    QCoro::Task<void> rewriteAndReload(QList<Site> sites);

    void setEnabledSiteNames(QSet<QString> names);
    void setRuntimeState(PhpVersion version, const ExtensionRuntimeState &state);
    void setInstalling(PhpVersion version, bool installing);
    void setLastError(const QString &name, std::optional<QString> message);
    void setLastSuccess(const QString &name, std::optional<QString> message);
    void clearMessages(const QString &name);
    // An installed or active version becomes installed.
    void demoteToInstalled(PhpVersion version);
    QString domainOf(const Site &site) const;
    static QString describe(const std::exception &error);
    // The site's nginx file passes PHP to its version's debugger socket, or to its regular one.
    bool siteConfigPassesTo(const Site &site, bool debuggerPool) const;
    NginxManager &nginx() const;
    ErrorPresenter &presenter() const;

    const QString m_toolName;
    const QString m_enabledSitesStorageKey;
    UserDefaults &m_defaults;
    PhpFpmManager &m_phpFpm;
    ConfigStore &m_config;
    BinaryManager &m_binary;
    NginxManager *m_nginx = nullptr;
    ErrorPresenter *m_presenter = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    std::function<QList<Site>()> m_siteList;
    QString m_rootCertificatePath;

    QSet<QString> m_enabledSiteNames;
    QMap<PhpVersion, ExtensionRuntimeState> m_runtimeStates;
    QSet<PhpVersion> m_installingVersions;
    QMap<QString, QString> m_lastError;
    QMap<QString, QString> m_lastSuccess;
    // Sites whose switch waits for the other tool to let go; a second switch is refused.
    QSet<QString> m_handingOver;
};

// The per-site operations of one tool, in its own terms; the steps both tools have are named
// enabling, disabling and installing.
template<typename Operation>
class DebuggerExtensionSwitches : public DebuggerExtensionManager
{
public:
    const QMap<QString, Operation> &siteOperations() const { return m_siteOperations; }

protected:
    using DebuggerExtensionManager::DebuggerExtensionManager;

    void setOperation(const QString &name, std::optional<Operation> operation)
    {
        if (PublishedState::setEntry(m_siteOperations, name, operation))
            Q_EMIT siteOperationsChanged();
    }
    // The text of the site's operation under way, in the tool's words.
    std::optional<QString> currentOperationText(const Site &site,
                                                QString (*text)(Operation operation)) const
    {
        const auto it = m_siteOperations.constFind(site.name);
        if (it == m_siteOperations.cend())
            return std::nullopt;
        return text(*it);
    }
    // "Enabling Xdebug…" and the like, for the steps both tools have.
    static QString stepText(Operation operation, const QString &tool)
    {
        QString verb = QStringLiteral("Installing ");
        if (operation == Operation::enabling)
            verb = QStringLiteral("Enabling ");
        else if (operation == Operation::disabling)
            verb = QStringLiteral("Disabling ");
        return verb + tool + QStringLiteral("…");
    }
    bool hasOperation(const QString &name) const override
    {
        return m_siteOperations.contains(name);
    }
    void markStep(const QString &name, Step step) override
    {
        switch (step) {
        case Step::enabling:
            setOperation(name, Operation::enabling);
            return;
        case Step::disabling:
            setOperation(name, Operation::disabling);
            return;
        case Step::installing:
            setOperation(name, Operation::installing);
            return;
        }
    }
    void endOperation(const QString &name) override { setOperation(name, std::nullopt); }

    QMap<QString, Operation> m_siteOperations;
};
