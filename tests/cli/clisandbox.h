// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sites/servingrecord.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>
#include <optional>

class QProcess;

// What one run of the command line left behind.
struct CliRun
{
    QByteArray out;
    QByteArray err;
    int status = -1;
    bool finished = false;
};

// A private user for the real executable: its own home and XDG folders, the
// `calvora` and `calvora-cli` names in a folder of their own, a tools folder
// first on PATH for stand-ins, and none of the display, session-bus or
// test-harness variables of the test itself.
class CliSandbox
{
public:
    CliSandbox();
    ~CliSandbox();
    CliSandbox(const CliSandbox &) = delete;
    CliSandbox &operator=(const CliSandbox &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString home() const { return path(QStringLiteral("home")); }
    // The application-support folder the command line uses ($XDG_DATA_HOME/Calvora).
    QString appSupport() const { return path(QStringLiteral("data/Calvora")); }
    QString sites() const { return path(QStringLiteral("sites")); }
    QString tools() const { return path(QStringLiteral("tools")); }
    // `name` beside the executable's other names, linked to the real executable.
    QString invocation(const QString &name = QStringLiteral("calvora")) const;

    // Writes config/config.json; keys left out take their defaults.
    void writeConfig(const QJsonObject &config) const;
    QJsonObject readConfig() const;
    // An executable shell script.
    static void writeScript(const QString &path, const QByteArray &body);

    // The application's record of its verdict on each site (empty: served), as its registry
    // writes it. False when it could not be written.
    bool writeServingRecord(const ServingRecord::Verdicts &verdicts) const;
    // Calvora's own daemons as an earlier run left them: the real programs on the application's
    // configuration paths, behind its pid files, ended with the sandbox. nginx answers nothing
    // (its configuration has no server); a pool (`version` as "8.2", its debugger pool with
    // `debugger`) listens on a socket of the sandbox's; dnsmasq on a free port. False when one
    // could not be started.
    bool runNginxStandIn();
    bool runPoolStandIn(const QString &version, bool debugger = false);
    bool runDnsmasqStandIn();

    QProcessEnvironment environment() const;
    void setVariable(const QString &name, const std::optional<QString> &value);

    CliRun run(const QStringList &arguments, const QString &program = QString(),
               const QString &workingDirectory = QString(), const QByteArray &input = {}) const;

private:
    QTemporaryDir m_dir;
    QMap<QString, std::optional<QString>> m_overrides;
    bool runDaemon(const QString &program, const QStringList &arguments, const QString &pidFile);

    std::vector<std::unique_ptr<QProcess>> m_daemons;
};

// The real executable, built beside the tests.
QString calvoraExecutable();
// The general usage text as the executable prints it, with its line end.
QByteArray expectedUsage();
