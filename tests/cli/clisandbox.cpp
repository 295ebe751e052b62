// SPDX-License-Identifier: GPL-3.0-or-later
#include "clisandbox.h"

#include "testenvironment.h"

#include "sites/servingrecord.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

QString calvoraExecutable()
{
    return QStringLiteral(CALVORA_EXECUTABLE);
}

QByteArray expectedUsage()
{
    return TestFiles::read(TestFiles::sourcePath(QStringLiteral("data/cli/usage.txt")));
}

CliSandbox::CliSandbox()
{
    for (const char *folder :
         {"home", "data", "state", "config", "cache", "runtime", "exe", "tools", "sites"})
        QDir().mkpath(path(QString::fromLatin1(folder)));
    QFile::setPermissions(path(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString &name : {QStringLiteral("calvora"), QStringLiteral("calvora-cli")})
        QFile::link(calvoraExecutable(), invocation(name));
}

CliSandbox::~CliSandbox()
{
    if (!m_nginx || m_nginx->state() == QProcess::NotRunning)
        return;
    m_nginx->terminate();
    if (!m_nginx->waitForFinished(10000)) {
        m_nginx->kill();
        m_nginx->waitForFinished(10000);
    }
}

bool CliSandbox::writeServingRecord(const ServingRecord::Verdicts &verdicts) const
{
    return QDir().mkpath(appSupport())
        && ServingRecord::write(appSupport() + QStringLiteral("/served-sites.json"), verdicts);
}

bool CliSandbox::runNginxStandIn()
{
    // A process is named after its program's file: "nginx".
    const QString program = path(QStringLiteral("stand-in/nginx"));
    QDir().mkpath(path(QStringLiteral("stand-in")));
    // It starts nothing that could outlive it: a SIGTERM is taken once the short sleep under way
    // has ended.
    writeScript(program, "trap 'exit 0' TERM\nwhile :; do sleep 1; done\n");
    m_nginx = std::make_unique<QProcess>();
    m_nginx->setProgram(program);
    m_nginx->setStandardInputFile(QProcess::nullDevice());
    m_nginx->setStandardOutputFile(QProcess::nullDevice());
    m_nginx->start();
    if (!m_nginx->waitForStarted(10000))
        return false;
    return TestFiles::write(appSupport() + QStringLiteral("/nginx.pid"),
                            QByteArray::number(m_nginx->processId()) + '\n');
}

QString CliSandbox::invocation(const QString &name) const
{
    const QString link = path(QStringLiteral("exe/") + name);
    if (!QFileInfo(link).isSymLink())
        QFile::link(calvoraExecutable(), link);
    return link;
}

void CliSandbox::writeConfig(const QJsonObject &config) const
{
    QDir().mkpath(appSupport() + QStringLiteral("/config"));
    QFile file(appSupport() + QStringLiteral("/config/config.json"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(config).toJson());
}

QJsonObject CliSandbox::readConfig() const
{
    QFile file(appSupport() + QStringLiteral("/config/config.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void CliSandbox::writeScript(const QString &path, const QByteArray &body)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

QProcessEnvironment CliSandbox::environment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
    env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("runtime")));
    env.insert(QStringLiteral("PATH"), tools() + QStringLiteral(":/usr/bin:/bin"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    for (auto it = m_overrides.cbegin(); it != m_overrides.cend(); ++it) {
        if (it.value())
            env.insert(it.key(), *it.value());
        else
            env.remove(it.key());
    }
    return env;
}

void CliSandbox::setVariable(const QString &name, const std::optional<QString> &value)
{
    m_overrides.insert(name, value);
}

CliRun CliSandbox::run(const QStringList &arguments, const QString &program,
                       const QString &workingDirectory, const QByteArray &input) const
{
    QProcess process;
    process.setProgram(program.isEmpty() ? invocation() : program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(workingDirectory.isEmpty() ? home() : workingDirectory);
    process.start();
    CliRun run;
    if (!process.waitForStarted(10'000))
        return run;
    process.write(input);
    process.closeWriteChannel();
    run.finished = process.waitForFinished(30'000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5'000);
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}
