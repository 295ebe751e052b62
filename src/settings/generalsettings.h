// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/appconfig.h"
#include "databases/databaseservicemodel.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The general settings as the user edits them, before they are checked.
struct GeneralSettingsEdit
{
    QString webroot;
    QString tld;
    qint64 nginxPort = 80;
    qint64 nginxSslPort = 443;
    qint64 mailSmtpPort = 1025;
    bool autoStart = true;
    bool launchAtLogin = false;

    static GeneralSettingsEdit from(const AppConfig &config);
};

// An edit that passed every check: the webroot cleaned and the domain parsed.
struct CheckedGeneralSettings
{
    GeneralSettingsEdit edit;
    LocalDomain tld;

    // `config` with these fields laid over it.
    AppConfig appliedTo(AppConfig config) const;
};

// The listeners whose ports the edited ones must not meet.
struct OtherListeners
{
    qint64 webhookPort = 9920;
    QList<DatabaseServiceModel> databases;
};

namespace GeneralSettings {

// The text with white space and line breaks trimmed and a leading "~" put as the home folder.
QString cleanedWebroot(const QString &text);

// The edit ready to apply, or the message of the first check it fails: the folder, its access
// rights, the domain, then the ports.
std::variant<CheckedGeneralSettings, QString> validate(const GeneralSettingsEdit &edit,
                                                       const OtherListeners &others);

// The first clash among the edited ports and the other listeners, as the message the user sees,
// or none. Besides the configured nginx ports, the ports nginx really listens on (a configured
// port below 1024 is served at that port plus 8000) take part under the same names.
std::optional<QString> portConflictMessage(const GeneralSettingsEdit &edit,
                                           const OtherListeners &others);

} // namespace GeneralSettings
