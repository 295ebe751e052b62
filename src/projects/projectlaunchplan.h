// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/databasekind.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Which of a project's own commands a session start runs.
struct ProjectLaunchOptions
{
    bool vite = false;
    bool queue = false;
    bool scheduler = false;
    bool reverb = false;

    friend bool operator==(const ProjectLaunchOptions &, const ProjectLaunchOptions &) = default;
};

// What a project folder needs, worked out from its files alone.
struct ProjectLaunchPlan
{
    static constexpr int defaultVitePort = 5173;
    static constexpr int defaultRedisPort = 6379;

    // No duplicates, ascending by display name.
    QList<DatabaseKind> services;
    // Problems that block a start, in the order found.
    QStringList issues;
    // What is left to others, in the order found.
    QStringList notes;
    bool isLaravel = false;
    bool hasVite = false;
    bool hasReverb = false;
    int vitePort = defaultVitePort;
    int reverbPort = 0;
    std::optional<qint64> databasePort;
    std::optional<qint64> redisPort;
    // The kind DB_CONNECTION names, when its database is a local one.
    std::optional<DatabaseKind> databaseKind;

    // Reads the folder's .env and the markers of Laravel, Vite and Reverb; `declaredServices`
    // are the service names of the project's settings file, as written. Never fails.
    static ProjectLaunchPlan make(const QString &projectFolder,
                                  const QStringList &declaredServices);
};
