// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/phpversion.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

struct AppConfig;

// One served site: a project folder answered for under the local domain.
struct Site
{
    QUuid id;
    QString name;      // used exactly as stored in the domain
    QString path;      // absolute path of the project folder
    PhpVersion phpVersion;
    qint64 port = 80;
    bool isSecured = false;
    QStringList aliases;
    // Why no server block answers for the site ("not served: invalid host name"), as the
    // registry found it at its last scan or nginx at its last start; empty while it is served.
    // Found again at every scan, so never part of the JSON form.
    QString unservedReason;

    friend bool operator==(const Site &, const Site &) = default;

    static inline const QString invalidHostNameReason
        = QStringLiteral("not served: invalid host name");
    static inline const QString invalidHostNameAdvice
        = QStringLiteral("rename the folder or link it under a host name");
    static inline const QString poolDownAdvice
        = QStringLiteral("start it in Services, whose PHP-FPM log says why it stopped");

    bool isServed() const { return unservedReason.isEmpty(); }
    // What the user can do about the reason; empty when the reason says it already.
    QString unservedAdvice() const;
    // The reason and the advice as sentences, for a message or a pane; empty while served.
    QString unservedMessage() const;

    // name + "." + the local domain of the current settings.
    QString domain() const;
    QString domain(const AppConfig &config) const;
    // The home page address; appends the configured port unless it is the
    // scheme's standard one. Never reads the record's own `port`.
    QString url() const;
    QString url(const AppConfig &config) const;

    // JSON with exactly the seven keys; every key is required when decoding, and the PHP
    // version must read as PhpVersion::fromText().
    QJsonObject toJson() const;
    static std::optional<Site> fromJson(const QJsonObject &object);
};

size_t qHash(const Site &site, size_t seed = 0);
