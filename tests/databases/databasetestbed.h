// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "databases/databasemanager.h"
#include "platform/desktop.h"
#include "platform/userdefaults.h"
#include "provisioning/binarydownloadmanager.h"

#include <QHash>
#include <QProcess>
#include <QList>
#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <vector>

// A desktop that writes down what it was asked to do; handlers are registered by scheme.
class FakeDesktop final : public Desktop
{
public:
    bool openUrl(const QUrl &url) override
    {
        opened << url;
        return acceptsOpen;
    }
    bool revealInFileManager(const QString &) override { return true; }
    std::optional<QString> findApplication(const QString &) const override { return {}; }
    std::optional<QString> findExecutable(const QString &) const override { return {}; }
    bool launchDetached(const QString &program, const QStringList &) override
    {
        if (missingPrograms.contains(program))
            return false;
        launched << program;
        return true;
    }
    std::optional<QString> defaultHandler(const QString &scheme) const override
    {
        if (!handlers.contains(scheme))
            return std::nullopt;
        return handlers.value(scheme);
    }
    bool setClipboardText(const QString &text) override
    {
        clipboard = text;
        ++clipboardWrites;
        return acceptsClipboard;
    }

    QList<QUrl> opened;
    QStringList launched;
    // Programs whose launch fails, as for a program that is not installed.
    QSet<QString> missingPrograms;
    QHash<QString, QString> handlers;
    QString clipboard;
    int clipboardWrites = 0;
    bool acceptsOpen = true;
    bool acceptsClipboard = true;
};

// A database manager on folders of its own: the application folder in a temporary folder that
// the servers' own users can reach, and either a temporary system root (fake programs) or the
// real one (the distribution's servers). Servers it started are stopped with it.
class DatabaseTestbed
{
public:
    enum class System { temporary, real };

    // The application folder is the temporary folder itself, or `applicationBelow` inside it
    // (a long home or data folder); the shared data folder stays in the temporary folder.
    explicit DatabaseTestbed(System system = System::temporary,
                             const QString &applicationBelow = QString());
    ~DatabaseTestbed();

    bool isValid() const { return m_dir.isValid(); }
    ConfigStore &config() { return *m_config; }
    DatabaseManager &manager() { return *m_manager; }
    BinaryDownloadManager &downloads() { return *m_downloads; }
    BinaryManager &binaries() { return *m_binaries; }
    FakeDesktop &desktop() { return m_desktop; }
    ErrorPresenter &presenter() { return m_presenter; }
    UserDefaults &defaults() { return *m_defaults; }

    QString base() const { return m_base; }
    // A path under the system root the manager was given.
    QString system(const QString &absolute) const;
    QString bin() const { return m_config->binaryDir(); }
    QString dataDirectory(DatabaseKind kind) const;

    // The fake server program, placed (as a link) at `path` under its server's name.
    static QString fakeServerProgram();
    static bool placeFakeServer(const QString &path);
    // An executable shell script.
    static bool placeScript(const QString &path, const QByteArray &body);
    // Gives every record a free port.
    void useFreePorts();
    // Lines the fake server wrote on each start, split at tabs.
    QList<QStringList> recordedStarts() const;
    QString recordFile() const { return m_dir.filePath(QStringLiteral("starts.txt")); }

    // A Meilisearch stand-in started by the test itself (as another tool, or an earlier run,
    // would) on Meilisearch's port with this data folder; null when it did not come up. It is
    // ended with the testbed.
    QProcess *startOwnMeilisearch(const QString &dataFolder);

    // Stops every server the manager holds and waits for each to end.
    void stopServers();

private:
    QTemporaryDir m_dir;
    QString m_base;
    QString m_systemRoot;
    std::unique_ptr<ConfigStore> m_config;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<BinaryManager> m_binaries;
    std::unique_ptr<BinaryDownloadManager> m_downloads;
    FakeDesktop m_desktop;
    ErrorPresenter m_presenter;
    std::unique_ptr<DatabaseManager> m_manager;
    std::vector<std::unique_ptr<QProcess>> m_standIns;
};
