// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/loginitemmanager.h"

#include "core/mainthread.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

// Keeps the application's autostart entry: reads its status, writes it and deletes it. The status
// is derived from the file: readStatus parses the text with entryValue and execProgram, and
// setEnabled changes the file, reads it again and publishes the result. entryText and
// quotedExecArgument are the writing side of that parsing, so a change to the quoting on one side
// must be matched on the other. The constructor stores the first status directly, without a
// signal.
LoginItemManager::LoginItemManager(const QString &autostartDir, const QString &executable,
                                   QObject *parent)
    : QObject(parent)
    , m_autostartDir(autostartDir)
    , m_executable(executable)
{
    m_status = readStatus();
}

LoginItemManager &LoginItemManager::shared()
{
    // The executable path is fixed at the first call, which must therefore come after the
    // QCoreApplication exists.
    static LoginItemManager *instance = adoptedByMainThread(
        new LoginItemManager(defaultAutostartDir(), QCoreApplication::applicationFilePath()));
    return *instance;
}

QString LoginItemManager::defaultAutostartDir()
{
    // Under the test harness the real session's autostart folder is never touched.
    if (PlatformPaths::isTestMode())
        return PlatformPaths::testModeFolder() + QStringLiteral("/autostart");
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG base directory rules ignore a relative path, so it is treated like an unset one:
    // with the home /home/user both give /home/user/.config/autostart.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

QString LoginItemManager::entryPath() const
{
    return m_autostartDir + u'/' + fileName;
}

namespace {

// The value of `key` in the [Desktop Entry] group, with the desktop-file string escapes
// undone; none when the key is missing.
std::optional<QString> entryValue(const QString &text, const QString &key)
{
    // Other groups are passed over, since desktop action groups may have an Exec key of their own.
    // The first match in the main group wins.
    bool inMainGroup = false;
    const QStringList lines = text.split(u'\n');
    for (QString line : lines) {
        line = line.trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0 || line.left(equals).trimmed() != key)
            continue;
        const QString raw = line.mid(equals + 1).trimmed();
        QString value;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // The backslash and the character after it are consumed together, so \\n yields a
            // backslash and an n, not a line break. A lone backslash at the end is kept.
            if (raw[i] == u'\\' && i + 1 < raw.size()) {
                const QChar next = raw[++i];
                if (next == u's')
                    value += u' ';
                else if (next == u'n')
                    value += u'\n';
                else if (next == u't')
                    value += u'\t';
                else if (next == u'r')
                    value += u'\r';
                else
                    value += next;
            } else {
                value += raw[i];
            }
        }
        return value;
    }
    return std::nullopt;
}

bool isFalse(const std::optional<QString> &value)
{
    return value && value->trimmed().compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0;
}

bool isTrue(const std::optional<QString> &value)
{
    return value && value->trimmed().compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

} // namespace

// The blank and the dollar sign in /opt/a b$c call for quotes: the first pass gives "/opt/a b\$c",
// the second "/opt/a b\\$c". On reading, entryValue undoes the second and execProgram the first.
QString LoginItemManager::quotedExecArgument(const QString &path)
{
    // Quotes only where the desktop entry rules ask for them (a reserved character): launchers
    // that split the line at blanks without reading quotes run an unquoted path as it is.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool needsQuotes
        = std::any_of(path.cbegin(), path.cend(), [](QChar c) { return reserved.contains(c); });
    // Exec quoting first (inside double quotes: " ` $ \ take a backslash; % doubles anywhere),
    // then the string escape every desktop-file value gets (a backslash doubles again).
    QString quoted;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    // Without a reserved character there is no backslash to double, only percent signs:
    // /opt/50%/app has become /opt/50%%/app.
    if (!needsQuotes)
        return quoted;
    quoted = u'"' + quoted + u'"';
    QString escaped;
    for (const QChar c : quoted) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else
            escaped += c;
    }
    return escaped;
}

QString LoginItemManager::entryText(const QString &executable)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Calvora\n"
                          "Comment=Local PHP development stack\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(quotedExecArgument(executable));
}

// entryValue has already undone the string escapes, so only the Exec quoting is left. Inside
// quotes a backslash yields the next character and the closing quote ends the program; without
// quotes the first blank ends it. Doubled percent signs are merged last.
QString LoginItemManager::execProgram(const QString &text)
{
    const std::optional<QString> exec = entryValue(text, QStringLiteral("Exec"));
    if (!exec)
        return {};
    const QString value = exec->trimmed();
    QString program;
    if (value.startsWith(u'"')) {
        for (qsizetype i = 1; i < value.size(); ++i) {
            const QChar c = value[i];
            if (c == u'\\' && i + 1 < value.size()) {
                program += value[++i];
                continue;
            }
            if (c == u'"')
                break;
            program += c;
        }
    } else {
        program = value.section(u' ', 0, 0);
    }
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

LoginItemManager::Status LoginItemManager::readStatus() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return Status::notRegistered;
    const QString text = QString::fromUtf8(file.readAll());
    // Tested before the program, so a switched-off entry reads as notRegistered even if its
    // program is gone. A missing key is neither true nor false and switches nothing off.
    if (isTrue(entryValue(text, QStringLiteral("Hidden")))
        || isFalse(entryValue(text, QStringLiteral("X-GNOME-Autostart-enabled"))))
        return Status::notRegistered;
    const QString program = execProgram(text);
    if (program.isEmpty())
        return Status::notFound;
    // A bare name is searched for on PATH; no hit gives an empty path, which does not exist and so
    // reads as notFound.
    const QFileInfo info(QDir::isAbsolutePath(program) ? program
                                                       : QStandardPaths::findExecutable(program));
    if (!info.exists() || !info.isExecutable())
        return Status::notFound;
    return Status::enabled;
}

// notFound does not count as enabled, so enabling rewrites an entry whose program has moved. When
// a write or removal throws, the closing setStatus is skipped.
void LoginItemManager::setEnabled(bool enabled)
{
    const Status current = readStatus();
    if (enabled) {
        if (current != Status::enabled && current != Status::requiresApproval)
            registerItem();
    } else {
        if (current == Status::enabled || current == Status::requiresApproval)
            unregisterItem();
    }
    setStatus(readStatus());
}

void LoginItemManager::registerItem()
{
    if (!QDir().mkpath(m_autostartDir))
        throw LoginItemError(
            1, QStringLiteral("The autostart folder %1 could not be created.").arg(m_autostartDir));
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly))
        throw LoginItemError(
            1, QStringLiteral("The login item could not be written: %1").arg(file.errorString()));
    // The result of write needs no test here: QSaveFile remembers a write error and commit then
    // fails. Until commit succeeds, an older entry stays intact.
    file.write(entryText(m_executable).toUtf8());
    if (!file.commit())
        throw LoginItemError(
            1, QStringLiteral("The login item could not be written: %1").arg(file.errorString()));
}

void LoginItemManager::unregisterItem()
{
    // An entry that is already gone counts as removed.
    QFile file(entryPath());
    if (file.exists() && !file.remove())
        throw LoginItemError(
            2, QStringLiteral("The login item could not be removed: %1").arg(file.errorString()));
}

void LoginItemManager::setStatus(Status status)
{
    if (m_status == status)
        return;
    // Stored before the signal, so slots that read status() see the new value.
    m_status = status;
    Q_EMIT statusChanged();
}
