// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// A database server of the distribution, started by a test on a free port on 127.0.0.1 in a
// temporary folder and ended with the object. start() says why it could not start; a missing
// program is reported through `missingProgram` so that the test can skip on a machine without it.
class TestDatabaseServer
{
public:
    virtual ~TestDatabaseServer();

    bool start(QString *error, bool *missingProgram);
    quint16 port() const { return m_port; }
    // The command-line client that reaches this server.
    QString clientPath() const { return m_clientPath; }
    bool isRunning() const;

    // Runs one statement through the client as the server's administrator; the output, or
    // none when the client failed.
    virtual std::optional<QString> query(const QString &statement) const = 0;

protected:
    virtual bool locatePrograms(QString *missing) = 0;
    virtual bool initialise(QString *error) = 0;
    virtual QStringList launchCommand() const = 0;
    virtual void stop();

    static quint16 freePort();
    static QString firstExecutable(const QStringList &candidates);
    bool waitUntilReady(QString *error);
    // As root the servers run as a system user, which must reach the folder: the private
    // temporary folder of the test run is closed to it, the system's /tmp is not.
    static QString folderTemplate();

    QTemporaryDir m_dir {folderTemplate()};
    quint16 m_port = 0;
    QString m_clientPath;
    std::unique_ptr<QProcess> m_process;
};

class TestMariaDbServer final : public TestDatabaseServer
{
public:
    ~TestMariaDbServer() override { stop(); }
    std::optional<QString> query(const QString &statement) const override;
    // The local socket the server listens on besides its port.
    QString socketPath() const { return m_dir.filePath(QStringLiteral("mysqld.sock")); }

protected:
    bool locatePrograms(QString *missing) override;
    bool initialise(QString *error) override;
    QStringList launchCommand() const override;

private:
    // The server's own folder for temporary tables and files.
    QString temporaryFolder() const;

    QString m_server;
    QString m_installer;
};

// PostgreSQL refuses to run as root: as root it runs as the postgres system user.
class TestPostgresServer final : public TestDatabaseServer
{
public:
    ~TestPostgresServer() override { stop(); }
    std::optional<QString> query(const QString &statement) const override;

protected:
    bool locatePrograms(QString *missing) override;
    bool initialise(QString *error) override;
    QStringList launchCommand() const override;
    void stop() override;

private:
    QStringList asServerUser(const QStringList &command) const;

    QString m_binFolder;
};
