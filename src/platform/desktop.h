// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// What the application asks of the user's desktop: opening links, showing a
// file in the file manager, finding and launching installed applications.
// Core code talks to this interface; tests give it a fake.
class Desktop
{
public:
    virtual ~Desktop() = default;

    // The implementation for this system.
    static Desktop &shared();

    // How a windowed application opens links: through its own platform integration. Without
    // one (command-line mode, tests) links go to the desktop's opener program.
    using UrlOpener = bool (*)(const QUrl &url);
    static void setSessionUrlOpener(UrlOpener opener);
    // How a windowed application writes the clipboard; without one there is no clipboard.
    using ClipboardWriter = bool (*)(const QString &text);
    static void setSessionClipboardWriter(ClipboardWriter writer);

    // Hands the link to the desktop's handler for its scheme; true when the
    // desktop accepted the request.
    virtual bool openUrl(const QUrl &url) = 0;
    // Shows the file or folder selected in the file manager (or, failing
    // that, opens the folder that holds it). False when the path does not exist
    // or nothing could be asked to show it.
    virtual bool revealInFileManager(const QString &path) = 0;
    // The installed desktop entry file with this id (e.g. "code.desktop"), if any.
    virtual std::optional<QString> findApplication(const QString &desktopId) const = 0;
    // The absolute path of the program of this name on the search path, if any.
    virtual std::optional<QString> findExecutable(const QString &name) const = 0;
    // Starts the program outside our process tree without waiting for it.
    virtual bool launchDetached(const QString &program, const QStringList &arguments) = 0;
    // The desktop entry registered for links of the scheme ("tableplus"), if any. None by
    // default: a desktop that cannot tell knows of no handler.
    virtual std::optional<QString> defaultHandler(const QString &scheme) const
    {
        Q_UNUSED(scheme);
        return std::nullopt;
    }
    // Replaces the clipboard's text; false when there is no clipboard to write (no display).
    virtual bool setClipboardText(const QString &text)
    {
        Q_UNUSED(text);
        return false;
    }

protected:
    Desktop() = default;
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;
};
