// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "sites/databaseprovisioning.h"

#include <QWidget>

#include <functional>

class DatabaseManager;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class SiteEnvironmentManager;

// The "Environment & Database" box of a site: the project's .env as one editable text, with
// reload, the example file, save, key generation and database provisioning, and a notice when
// the text uses Redis while the local Redis service is stopped.
// The text, busy flags and messages live in SiteEnvironmentManager; the view only shows them
// and writes the text back as the user types. Only the chosen engine and database name are
// the view's own, and they are not stored; a view opened after a provisioning of its site starts
// on the engine and name that provisioning was asked for.
class SiteEnvironmentView final : public QWidget
{
    Q_OBJECT

public:
    // Starts the local Redis service; throws on failure (a DomainError or another
    // std::exception whose message is shown).
    using RedisLauncher = std::function<void()>;

    SiteEnvironmentView(SiteEnvironmentManager &environment, DatabaseManager &databases,
                        const Site &site, RedisLauncher launchRedis = {},
                        QWidget *parent = nullptr);

    const Site &site() const { return m_site; }
    // Another site replaces the typed database name with its suggestion and, while shown,
    // loads that site's file, dropping unsaved edits of the previous one (when hidden, the file
    // is loaded as the view appears).
    void setSite(const Site &site);

    SiteDatabaseEngine selectedEngine() const { return m_engine; }
    void setSelectedEngine(SiteDatabaseEngine engine);
    QString databaseName() const { return m_databaseName; }
    void setDatabaseName(const QString &name);

    // Lower-cased, every character that is not a letter or digit made "_", "_" trimmed from
    // both ends. Accents are dropped and other non-ASCII letters replaced, since database names
    // must be ASCII.
    static QString suggestedDatabaseName(const QString &siteName);
    // The informative line under the provisioning row for the engine.
    static QString engineLine(SiteDatabaseEngine engine, const DatabaseManager &databases);

    // Brings every control in line with the manager, the services and the project folder.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Takes the engine and name of the manager's last provisioning when it was for this site.
    bool adoptLastProvisioning();
    void reload();
    void loadExample();
    void save();
    void generateAppKey();
    void provision();
    void startRedis();
    void editorEdited();
    void showContent();

    SiteEnvironmentManager &m_environment;
    DatabaseManager &m_databases;
    Site m_site;
    RedisLauncher m_launchRedis;
    SiteDatabaseEngine m_engine = SiteDatabaseEngine::sqlite;
    QString m_databaseName;
    bool m_writingEditor = false;

    QLabel *m_fileName = nullptr;
    QPushButton *m_reload = nullptr;
    QPushButton *m_example = nullptr;
    QWidget *m_redisNotice = nullptr;
    QLabel *m_redisMessage = nullptr;
    QPushButton *m_startRedis = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_generateKey = nullptr;
    QComboBox *m_enginePicker = nullptr;
    QLineEdit *m_databaseField = nullptr;
    QPushButton *m_create = nullptr;
    QLabel *m_engineLine = nullptr;
    QWidget *m_statusLine = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_statusText = nullptr;
    QWidget *m_errorLine = nullptr;
    QLabel *m_errorText = nullptr;
};
