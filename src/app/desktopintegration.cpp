// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/desktopintegration.h"

#include "services/loginitemmanager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

// Writes the launcher entry and the icon into the user's data folder and, when either file's
// content changed, asks the desktop's own tools to register them. install() sends both files
// through writeIfChanged(), which raises one shared flag, and that flag decides whether the tools
// run. A start that finds both files current therefore launches no process. This function stays
// outside the namespaces because Q_INIT_RESOURCE declares the resource's initialiser where it is
// expanded, and inside a namespace the name would not link.
static void initIconResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace {

const QString entryName = QStringLiteral("calvora.desktop");
const QString schemeType = QStringLiteral("x-scheme-handler/calvora");

// True when the file already holds exactly `content` or now does.
bool writeIfChanged(const QString &path, const QByteArray &content, bool *changed)
{
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content)
        return true;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file that replaces the target only in commit(), so a failed
    // write leaves the earlier file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()
        || !file.commit())
        return false;
    *changed = true;
    // The flag is only ever raised, never cleared, so one variable can gather the result of
    // several calls.
    return true;
}

} // namespace

namespace DesktopIntegration {

QString desktopEntry(const QString &executable)
{
    // arg() fills %1 and %2 in one pass, so a "%2" inside the executable's path is not replaced.
    // %u is no arg() marker and stays in the text, where the desktop puts the clicked link.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Calvora\n"
                          "Comment=Local PHP development stack\n"
                          "Exec=%1 %u\n"
                          "Icon=calvora\n"
                          "Terminal=false\n"
                          "Categories=Development;\n"
                          "MimeType=%2;\n"
                          "StartupWMClass=Calvora\n")
        .arg(LoginItemManager::quotedExecArgument(executable), schemeType);
}

bool install(const QString &executable, const QString &dataHome)
{
    bool changed = false;
    const QString applications = dataHome + QStringLiteral("/applications");
    bool ok = writeIfChanged(applications + u'/' + entryName, desktopEntry(executable).toUtf8(),
                             &changed);

    initIconResources();
    QFile icon(QStringLiteral(":/icons/calvora.svg"));
    if (icon.open(QIODevice::ReadOnly)) {
        // The write stands before "&& ok", so the icon is still attempted when the entry failed,
        // while the result stays false.
        ok = writeIfChanged(dataHome + QStringLiteral("/icons/hicolor/scalable/apps/calvora.svg"),
                            icon.readAll(), &changed)
            && ok;
    }

    if (ok && changed) {
        // Best effort: without these tools the entry is still found by a fresh desktop session.
        const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
        // Started detached: nothing waits for the tool, and its outcome does not reach the return
        // value.
        if (!xdgMime.isEmpty())
            QProcess::startDetached(xdgMime, {QStringLiteral("default"), entryName, schemeType});
        const QString update
            = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
        if (!update.isEmpty())
            QProcess::startDetached(update, {applications});
    }
    return ok;
}

} // namespace DesktopIntegration
