// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/calvorayamlconfig.h"

#include "core/projectfile.h"
#include "core/textlines.h"

#include <QFileInfo>
#include <QJsonArray>

namespace {

using TextLines::isBlank;
using TextLines::isLineBreak;

// Reads a small line-based subset of YAML into a settings object and converts that object to and
// from JSON. load picks the file and hands its text to parse. rawLines cuts the text into
// non-empty lines with their indent, and parse walks these, taking either a key with its value or
// a key with the deeper-indented block under it. A field that was not given stays unset on both
// the YAML and the JSON path. They differ on bad input: parse skips a line it can't read, while
// fromJson rejects the whole object.
QList<CalvoraYamlConfig::RawLine> rawLines(const QString &text)
{
    QList<CalvoraYamlConfig::RawLine> lines;
    qsizetype start = 0;
    const auto take = [&](qsizetype end) {
        const QString raw = text.mid(start, end - start);
        const QString content = CalvoraYamlConfig::trimBlanks(CalvoraYamlConfig::stripComment(raw));
        if (content.isEmpty())
            return;
        // Counted on the raw line, as content is already trimmed. A tab counts as one column, the
        // same as a space.
        qsizetype indent = 0;
        while (indent < raw.size() && (raw.at(indent) == u' ' || raw.at(indent) == u'\t'))
            ++indent;
        lines.append({indent, content});
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i))) {
            take(i);
            start = i + 1;
        }
    }
    take(text.size());
    return lines;
}

// Must not be given Null: std::get<bool> would throw bad_variant_access, so parse tests for Null
// first. Boolean words come back normalised: a value of on yields "true".
QString scalarText(const CalvoraYamlConfig::YamlScalar &scalar)
{
    if (const QString *text = std::get_if<QString>(&scalar))
        return *text;
    return std::get<bool>(scalar) ? QStringLiteral("true") : QStringLiteral("false");
}

bool isListItem(const QString &content)
{
    return content.startsWith(QLatin1String("- "));
}

std::optional<QStringList> stringList(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list << item.toString();
    }
    return list;
}

} // namespace

QString CalvoraYamlConfig::trimBlanks(const QString &text)
{
    return TextLines::trimmedBlanks(text);
}

// Quotes are tracked so that a # inside them is kept, and each kind of quote is plain text inside
// the other. The marks themselves stay in the result, for unquote to remove later.
QString CalvoraYamlConfig::stripComment(const QString &line)
{
    bool inDouble = false;
    bool inSingle = false;
    QString result;
    result.reserve(line.size());
    for (const QChar ch : line) {
        if (ch == u'"' && !inSingle)
            inDouble = !inDouble;
        else if (ch == u'\'' && !inDouble)
            inSingle = !inSingle;
        else if (ch == u'#' && !inDouble && !inSingle)
            break;
        result.append(ch);
    }
    return result;
}

// The length check keeps a lone quote mark as it is, since it would otherwise count as its own
// closing mark. One matching outer pair is removed and no escapes are processed.
QString CalvoraYamlConfig::unquote(const QString &text)
{
    const QString trimmed = trimBlanks(text);
    if (trimmed.size() < 2)
        return trimmed;
    const QChar first = trimmed.front();
    const QChar last = trimmed.back();
    if ((first == u'"' && last == u'"') || (first == u'\'' && last == u'\''))
        return trimmed.mid(1, trimmed.size() - 2);
    return trimmed;
}

// Words are compared with their quotes still on, so a quoted "true" stays text while a bare true,
// yes or on becomes a bool. Numbers stay text: 8.3 gives the string "8.3".
CalvoraYamlConfig::YamlScalar CalvoraYamlConfig::parseScalar(const QString &text)
{
    const QString trimmed = trimBlanks(text);
    if (trimmed.isEmpty() || trimmed == u"~")
        return Null {};
    const QString lower = trimmed.toLower();
    if (lower == u"true" || lower == u"yes" || lower == u"on")
        return true;
    if (lower == u"false" || lower == u"no" || lower == u"off")
        return false;
    if (lower == u"null")
        return Null {};
    return unquote(trimmed);
}

// Accepts text as well, because a quoted "on" arrives as a string. Null and other words, such as
// 1, give nullopt, which leaves the setting unset rather than false.
std::optional<bool> CalvoraYamlConfig::boolValue(const YamlScalar &scalar)
{
    if (const bool *value = std::get_if<bool>(&scalar))
        return *value;
    const QString *text = std::get_if<QString>(&scalar);
    if (!text)
        return std::nullopt;
    const QString lower = text->toLower();
    if (lower == u"true" || lower == u"yes" || lower == u"on")
        return true;
    if (lower == u"false" || lower == u"no" || lower == u"off")
        return false;
    return std::nullopt;
}

CalvoraYamlConfig CalvoraYamlConfig::parse(const QString &text)
{
    const QList<RawLine> lines = rawLines(text);
    CalvoraYamlConfig config;
    QStringList services;
    QStringList aliases;
    QMap<QString, QString> environment;

    qsizetype index = 0;
    while (index < lines.size()) {
        const RawLine &line = lines.at(index);
        // A list item outside any block counts as a service. With "services:" followed by "-
        // mysql" at the same indent, the block is empty and this branch then adds mysql.
        if (isListItem(line.content)) {
            services << unquote(line.content.mid(2));
            ++index;
            continue;
        }
        // Only the first colon separates: "TIME: 10:30" gives the key TIME and the value 10:30.
        const qsizetype colon = line.content.indexOf(u':');
        if (colon < 0) {
            ++index;
            continue;
        }
        const QString key = trimBlanks(line.content.left(colon));
        const QString value = trimBlanks(line.content.mid(colon + 1));

        if (!value.isEmpty()) {
            const YamlScalar scalar = parseScalar(value);
            const bool isNull = std::holds_alternative<Null>(scalar);
            if (key == u"php" || key == u"node" || key == u"server") {
                std::optional<QString> &field = key == u"php" ? config.php
                    : key == u"node"                          ? config.node
                                                              : config.server;
                field = isNull ? std::nullopt : std::optional<QString>(scalarText(scalar));
            } else if (key == u"xdebug" || key == u"secured") {
                (key == u"xdebug" ? config.xdebug : config.secured) = boolValue(scalar);
            } else if (key == u"services") {
                // There is no inline list form.
            } else if (isNull) {
                // A key that no branch above claims is an environment variable; null removes one
                // set earlier.
                environment.remove(key);
            } else {
                environment.insert(key, scalarText(scalar));
            }
            ++index;
            continue;
        }

        // A block: every following line indented deeper than the key line.
        QStringList list;
        QMap<QString, QString> map;
        qsizetype next = index + 1;
        // Lines at any greater depth join the same list or map, so nesting is flattened. Values
        // here bypass parseScalar: "DEBUG: on" stays "on" in a block, but becomes "true" as a
        // top-level key.
        while (next < lines.size() && lines.at(next).indent > line.indent) {
            const QString &content = lines.at(next).content;
            if (isListItem(content)) {
                list << unquote(content.mid(2));
            } else if (const qsizetype c = content.indexOf(u':'); c >= 0) {
                map.insert(trimBlanks(content.left(c)), unquote(trimBlanks(content.mid(c + 1))));
            }
            ++next;
        }
        // A block replaces what was gathered for its field so far. Services may also be a map: the
        // keys redis and mysql give mysql, redis, in QMap's sorted order, and their values are
        // dropped.
        if (key == u"environment")
            environment = map;
        else if (key == u"services")
            services = !list.isEmpty() ? list : map.keys();
        else if (key == u"aliases")
            aliases = list;
        index = next;
    }

    // Empty results leave the field unset, so "services:" with nothing under it equals having no
    // such key.
    if (!services.isEmpty())
        config.services = services;
    if (!aliases.isEmpty())
        config.aliases = aliases;
    if (!environment.isEmpty())
        config.environment = environment;
    return config;
}

const QStringList &CalvoraYamlConfig::fileNames()
{
    static const QStringList names {QStringLiteral("calvora.yml"), QStringLiteral("dozu.yml")};
    return names;
}

std::optional<CalvoraYamlConfig> CalvoraYamlConfig::load(const QString &folder, QString *refusal)
{
    const QString primary = folder + u'/' + fileNames().at(0);
    // The second name is used only when the first does not exist; a first file that exists but
    // can't be read is not replaced by the second.
    const QString path = QFileInfo::exists(primary) ? primary : folder + u'/' + fileNames().at(1);
    const std::optional<QString> text = ProjectFile::readUtf8(path, maxFileBytes, refusal);
    if (!text)
        return std::nullopt;
    return parse(*text);
}

QJsonObject CalvoraYamlConfig::toJson() const
{
    QJsonObject object;
    if (php)
        object.insert(QStringLiteral("php"), *php);
    if (services)
        object.insert(QStringLiteral("services"), QJsonArray::fromStringList(*services));
    if (node)
        object.insert(QStringLiteral("node"), *node);
    // Tests whether the flag was given, not its value, so false is written too.
    if (xdebug)
        object.insert(QStringLiteral("xdebug"), *xdebug);
    if (secured)
        object.insert(QStringLiteral("secured"), *secured);
    if (server)
        object.insert(QStringLiteral("server"), *server);
    if (aliases)
        object.insert(QStringLiteral("aliases"), QJsonArray::fromStringList(*aliases));
    if (environment) {
        QJsonObject env;
        for (auto it = environment->cbegin(); it != environment->cend(); ++it)
            env.insert(it.key(), it.value());
        object.insert(QStringLiteral("environment"), env);
    }
    return object;
}

// Absent and null fields are skipped, but one wrong type makes the whole result nullopt: a php
// value of 8.3 as a number fails, as a string it passes. Unknown keys are ignored, and an empty
// list stays set, unlike in parse.
std::optional<CalvoraYamlConfig> CalvoraYamlConfig::fromJson(const QJsonObject &object)
{
    CalvoraYamlConfig config;
    bool ok = true;
    const auto text = [&](const char *key, std::optional<QString> &field) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return;
        if (!value.isString())
            ok = false;
        else
            field = value.toString();
    };
    const auto flag = [&](const char *key, std::optional<bool> &field) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return;
        if (!value.isBool())
            ok = false;
        else
            field = value.toBool();
    };
    const auto list = [&](const char *key, std::optional<QStringList> &field) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return;
        field = stringList(value);
        if (!field)
            ok = false;
    };
    text("php", config.php);
    list("services", config.services);
    text("node", config.node);
    flag("xdebug", config.xdebug);
    flag("secured", config.secured);
    text("server", config.server);
    list("aliases", config.aliases);
    const QJsonValue env = object.value(QLatin1String("environment"));
    if (env.isObject()) {
        QMap<QString, QString> map;
        const QJsonObject envObject = env.toObject();
        for (auto it = envObject.constBegin(); it != envObject.constEnd(); ++it) {
            if (!it.value().isString())
                ok = false;
            map.insert(it.key(), it.value().toString());
        }
        config.environment = map;
    } else if (!env.isUndefined() && !env.isNull()) {
        ok = false;
    }
    if (!ok)
        return std::nullopt;
    return config;
}
