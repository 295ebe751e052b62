// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "provisioning/nodemanager.h"
#include "services/servicestack.h"
#include "team/teamsyncmanager.h"

#include <QStringList>

#include <memory>

// What the import asked of Node.js, with the runtimes it finds.
struct RecordingNode
{
    std::optional<QString> active;
    QList<NodeVersion> installed;
    QStringList calls;

    TeamNodeRuntime runtime();
};

// A team sync manager over a real orchestrator stack with one site, "shop", in the sites folder.
struct TeamFixture
{
    explicit TeamFixture(bool running = false, bool withShop = true);

    Site shop() const;
    QString shopPath() const { return stack.sitesDir() + QStringLiteral("/shop"); }
    // Writes a team file into a folder outside the site and loads it.
    TeamStackConfig writeTeamFile(const QByteArray &json);
    QString teamFilePath() const { return stack.root.filePath(QStringLiteral("shop.calvora")); }
    // Runs apply() to its end; the error's code (-1 for another error) and text, or 0 and empty.
    std::pair<int, QString> apply(const Site &site, bool preserve, const QByteArray &digest);
    // A PHP version whose programs are the distribution's 8.2.
    void installLinkedPhp(PhpVersion version);

    ServiceStack stack;
    RecordingNode node;
    std::unique_ptr<TeamSyncManager> team;
    bool started = false;
};

// A team file for shop: PHP 8.2, system Node.js, the local domain "test", HTTP.
QByteArray teamJson(const QByteArray &overrides = {});

// A PHP version of the stack whose programs are the distribution's 8.2.
void installLinkedPhp(ServiceStack &stack, PhpVersion version);
