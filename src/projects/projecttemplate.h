// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <utility>

// One of the built-in starting points of a new project.
struct ProjectTemplate
{
    QUuid id;
    QString name;
    QString icon;
    QString framework;
    QString description;
    std::optional<QString> composerPackage;
    // A gzip-compressed tar archive whose single top folder becomes the project.
    std::optional<QUrl> archiveURL;
    // Relative path and UTF-8 content of each file the template writes.
    QList<std::pair<QString, QString>> files;
    QStringList requiredPaths;
    bool requiresComposerInstall = false;

    // Where the archive template downloads from, and the publisher's SHA-1 of that archive.
    static inline const QUrl defaultArchiveURL {QStringLiteral("https://wordpress.org/latest.tar.gz")};
    static inline const QUrl defaultChecksumURL {
        QStringLiteral("https://wordpress.org/latest.tar.gz.sha1")};

    // The seven templates, built once; their ids are new every run.
    static const QList<ProjectTemplate> &all();

    bool needsPhp() const { return composerPackage.has_value() || requiresComposerInstall; }
};
