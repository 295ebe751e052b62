// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/generalsettings.h"

#include "capture/dumps/dumpserver.h"
#include "webstack/nginxmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <unistd.h>

// Turns the stored configuration into an editable copy, checks that copy and lays it over a
// configuration again. `validate` cleans the webroot, tests the folder, its access rights and the
// domain, and leaves the ports to `portConflictMessage`. It gives back either a
// CheckedGeneralSettings or one message for the user. Nothing is saved here: the caller takes the
// result of `appliedTo` and applies it.
GeneralSettingsEdit GeneralSettingsEdit::from(const AppConfig &config)
{
    return {config.webroot,     config.tld,       config.nginxPort,    config.nginxSslPort,
            config.mailSmtpPort, config.autoStart, config.launchAtLogin};
}

// Works on its own copy, so the caller's configuration is unchanged and settings outside these
// seven keep their values.
AppConfig CheckedGeneralSettings::appliedTo(AppConfig config) const
{
    config.webroot = edit.webroot;
    config.tld = tld;
    config.nginxPort = edit.nginxPort;
    config.nginxSslPort = edit.nginxSslPort;
    config.mailSmtpPort = edit.mailSmtpPort;
    config.autoStart = edit.autoStart;
    config.launchAtLogin = edit.launchAtLogin;
    return config;
}

namespace GeneralSettings {

QString cleanedWebroot(const QString &text)
{
    QString path = text.trimmed();
    // "~/Sites" keeps its slash through mid(1) and becomes the home folder plus "/Sites".
    // "~other/x" names another account's home and stays as typed.
    if (path == u'~' || path.startsWith(QStringLiteral("~/")))
        path = QDir::homePath() + path.mid(1);
    return path;
}

std::variant<CheckedGeneralSettings, QString> validate(const GeneralSettingsEdit &edit,
                                                       const OtherListeners &others)
{
    GeneralSettingsEdit cleaned = edit;
    cleaned.webroot = cleanedWebroot(edit.webroot);
    const QFileInfo folder(cleaned.webroot);
    if (cleaned.webroot.isEmpty() || !folder.exists() || !folder.isDir())
        return QStringLiteral("Webroot path does not exist or is not a directory.");
    // The real rights of this process, not the mode bits: ACLs and read-only mounts count.
    if (::access(QFile::encodeName(cleaned.webroot).constData(), R_OK | W_OK) != 0)
        return QStringLiteral("Calvora needs read and write access to the webroot folder.");
    const std::optional<LocalDomain> domain = LocalDomain::parse(edit.tld);
    // `refusal` is dereferenced untested, so it must give a reason for every text that `parse`
    // rejects.
    if (!domain)
        return LocalDomain::refusal(edit.tld)->message;
    // The parsed domain replaces the typed text, so that both fields of the result agree.
    cleaned.tld = *domain;
    if (const std::optional<QString> clash = portConflictMessage(cleaned, others))
        return *clash;
    return CheckedGeneralSettings {cleaned, *domain};
}

std::optional<QString> portConflictMessage(const GeneralSettingsEdit &edit,
                                           const OtherListeners &others)
{
    QMap<qint64, QString> taken;
    std::optional<QString> clash;
    const auto enter = [&](qint64 port, const QString &name, const QString &shownName) {
        if (clash)
            return;
        const auto holder = taken.constFind(port);
        if (holder == taken.cend()) {
            taken.insert(port, name);
            return;
        }
        // Nginx's two names for one of its own ports never clash with themselves.
        if (*holder == name)
            return;
        // With HTTP on 80 and mail on 8080, nginx has already entered 80 and 8080 when mail comes,
        // which gives "Port 8080 conflict: Mail SMTP conflicts with Nginx HTTP." The later entry
        // is named first, so the order of the calls below decides the wording.
        clash = QStringLiteral("Port ") + QString::number(port) + QStringLiteral(" conflict: ")
            + shownName + QStringLiteral(" conflicts with ") + *holder + u'.';
    };
    const QString http = QStringLiteral("Nginx HTTP");
    const QString https = QStringLiteral("Nginx HTTPS");
    AppConfig ports;
    ports.nginxPort = edit.nginxPort;
    ports.nginxSslPort = edit.nginxSslPort;
    enter(edit.nginxPort, http, http);
    enter(NginxManager::httpListenPort(ports), http, http);
    enter(edit.nginxSslPort, https, https);
    enter(NginxManager::httpsListenPort(ports), https, https);
    const QString mail = QStringLiteral("Mail SMTP");
    enter(edit.mailSmtpPort, mail, mail);
    const QString dump = QStringLiteral("Dump Server");
    enter(DumpServer::portForMailPort(edit.mailSmtpPort), dump, dump);
    const QString webhook = QStringLiteral("Webhook Receiver");
    enter(others.webhookPort, webhook, webhook);
    for (const DatabaseServiceModel &service : others.databases) {
        // A stopped database holds no port, so it cannot clash.
        if (!service.isRunning)
            continue;
        const QString name = DatabaseKinds::displayName(service.kind);
        enter(service.port, name, QStringLiteral("Database ") + name);
    }
    return clash;
}

} // namespace GeneralSettings
