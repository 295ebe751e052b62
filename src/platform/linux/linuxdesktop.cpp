// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/linuxdesktop.h"

#include "platform/mimeapplications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

constexpr int showItemsTimeoutMs = 10'000;

// Set once by the windowed application, before anything can ask to open a link.
Desktop::UrlOpener s_sessionOpener = nullptr;
Desktop::ClipboardWriter s_clipboardWriter = nullptr;

bool openWithDesktop(const QUrl &url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    if (s_sessionOpener)
        return s_sessionOpener(url);
    // Without a windowed application there is no platform integration to ask;
    // xdg-open is what it would have used.
    QProcess process;
    process.setProgram(QStringLiteral("xdg-open"));
    process.setArguments({url.toString(QUrl::FullyEncoded)});
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

} // namespace

Desktop &Desktop::shared()
{
    static LinuxDesktop instance;
    return instance;
}

void Desktop::setSessionUrlOpener(UrlOpener opener)
{
    s_sessionOpener = opener;
}

void Desktop::setSessionClipboardWriter(ClipboardWriter writer)
{
    s_clipboardWriter = writer;
}

LinuxDesktop::LinuxDesktop(std::optional<QDBusConnection> bus)
    : m_bus(std::move(bus))
{ }

QDBusConnection &LinuxDesktop::bus()
{
    // Asked for when a file is first revealed: the desktop is made while the application starts,
    // when the connection to the bus may not be made yet.
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    return *m_bus;
}

bool LinuxDesktop::openUrl(const QUrl &url)
{
    return openWithDesktop(url);
}

bool LinuxDesktop::revealInFileManager(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return false;
    const QString absolute = info.absoluteFilePath();
    const QUrl folder = QUrl::fromLocalFile(info.absolutePath());

    if (!bus().isConnected())
        return openWithDesktop(folder);

    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList {QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    // Never wait for the file manager on the calling (UI) thread: the answer
    // only matters when it is an error, and then the folder is opened instead.
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, showItemsTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder](QDBusPendingCallWatcher *finished) {
                         if (finished->isError())
                             openWithDesktop(folder);
                         finished->deleteLater();
                     });
    return true;
}

std::optional<QString> LinuxDesktop::findApplication(const QString &desktopId) const
{
    if (desktopId.isEmpty() || desktopId.contains(QLatin1Char('/'))
        || desktopId.startsWith(QLatin1Char('.')))
        return std::nullopt;
    for (const QString &folder : applicationDirectories()) {
        const QString candidate = folder + QLatin1Char('/') + desktopId;
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> LinuxDesktop::findExecutable(const QString &name) const
{
    if (name.isEmpty())
        return std::nullopt;
    const QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

bool LinuxDesktop::launchDetached(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // Started from home so the child never pins a folder of ours.
    process.setWorkingDirectory(QDir::homePath());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

std::optional<QString> LinuxDesktop::defaultHandler(const QString &scheme) const
{
    static const QRegularExpression valid(QStringLiteral("^[a-z][a-z0-9+.-]{0,63}$"));
    if (!valid.match(scheme).hasMatch())
        return std::nullopt;
    const std::optional<QString> entry
        = MimeApplications::defaultApplication(QStringLiteral("x-scheme-handler/") + scheme);
    // A default left behind by an application that is gone handles nothing.
    if (!entry || !findApplication(*entry))
        return std::nullopt;
    return entry;
}

bool LinuxDesktop::setClipboardText(const QString &text)
{
    return s_clipboardWriter && s_clipboardWriter(text);
}

QStringList LinuxDesktop::applicationDirectories()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");

    QStringList dataDirs;
    const QString variable = qEnvironmentVariable("XDG_DATA_DIRS");
    if (variable.isEmpty()) {
        dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    } else {
        for (const QString &entry : variable.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            if (QDir::isAbsolutePath(entry))
                dataDirs.append(entry);
        }
    }

    QStringList result;
    auto add = [&result](const QString &base) {
        const QString folder = QDir::cleanPath(base + QStringLiteral("/applications"));
        if (!result.contains(folder))
            result.append(folder);
    };
    add(dataHome);
    for (const QString &dir : std::as_const(dataDirs))
        add(dir);
    return result;
}
