// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// The per-project settings file (calvora.yml, else dozu.yml), read only.
//
// The reader is a small line parser, not a YAML library: it understands the
// handful of shapes these files use, and its rules (comments, quotes, blocks,
// where list items go) are kept exactly as projects already rely on them, even
// where they differ from YAML.
struct CalvoraYamlConfig
{
    std::optional<QString> php;
    std::optional<QStringList> services;
    std::optional<QString> node;
    std::optional<bool> xdebug;
    std::optional<bool> secured;
    std::optional<QString> server;
    std::optional<QStringList> aliases;
    std::optional<QMap<QString, QString>> environment;

    friend bool operator==(const CalvoraYamlConfig &, const CalvoraYamlConfig &) = default;

    // calvora.yml when it exists (even when it cannot be read), else dozu.yml;
    // nothing when the chosen file cannot be read as UTF-8. A file that is no regular file
    // or larger than maxFileBytes gives nothing either, and its reason in `refusal`.
    static constexpr qint64 maxFileBytes = 1024 * 1024;
    // In the project folder, in the order they are consulted.
    static const QStringList &fileNames();
    static std::optional<CalvoraYamlConfig> load(const QString &folder, QString *refusal = nullptr);
    // Never fails: what it does not understand is skipped.
    static CalvoraYamlConfig parse(const QString &text);

    // Keys are the eight field names; absent fields are left out.
    QJsonObject toJson() const;
    static std::optional<CalvoraYamlConfig> fromJson(const QJsonObject &object);

    // The parser's building blocks.
    struct RawLine
    {
        qsizetype indent = 0;
        QString content;
    };
    struct Null
    {
        friend bool operator==(Null, Null) = default;
    };
    using YamlScalar = std::variant<QString, bool, Null>;

    static QString stripComment(const QString &line);
    static QString unquote(const QString &text);
    static YamlScalar parseScalar(const QString &text);
    static std::optional<bool> boolValue(const YamlScalar &scalar);
    // Spaces, tabs and every other Unicode blank removed at both ends.
    static QString trimBlanks(const QString &text);
};
