// SPDX-License-Identifier: GPL-3.0-or-later
#include "clisandbox.h"

#include "testenvironment.h"

#include "sites/servingrecord.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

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
    // The XDG base directory rules require the runtime directory to be accessible to its owner
    // only.
    QFile::setPermissions(path(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString &name : {QStringLiteral("calvora"), QStringLiteral("calvora-cli")})
        QFile::link(calvoraExecutable(), invocation(name));
}

CliSandbox::~CliSandbox()
{
    // Terminate comes first because nginx and PHP-FPM masters stop their workers on that signal; a
    // killed master cannot, so kill is only for one still running after ten seconds.
    for (const std::unique_ptr<QProcess> &daemon : m_daemons) {
        if (daemon->state() == QProcess::NotRunning)
            continue;
        daemon->terminate();
        if (!daemon->waitForFinished(10000)) {
            daemon->kill();
            daemon->waitForFinished(10000);
        }
    }
}

bool CliSandbox::writeServingRecord(const ServingRecord::Verdicts &verdicts) const
{
    return QDir().mkpath(appSupport())
        && ServingRecord::write(appSupport() + QStringLiteral("/served-sites.json"), verdicts);
}

bool CliSandbox::runDaemon(const QString &program, const QStringList &arguments,
                           const QString &pidFile)
{
    // The daemon writes its pid file itself, so the folder has to be there before it starts.
    QDir().mkpath(QFileInfo(pidFile).path());
    auto daemon = std::make_unique<QProcess>();
    daemon->setProgram(program);
    daemon->setArguments(arguments);
    daemon->setStandardInputFile(QProcess::nullDevice());
    daemon->setStandardOutputFile(QProcess::nullDevice());
    // Only the last suffix is dropped: php-8.3.pid gives php-8.3.stderr, where baseName() would
    // cut it to php-8.
    daemon->setStandardErrorFile(path(QFileInfo(pidFile).completeBaseName() + u".stderr"_s));
    daemon->start();
    if (!daemon->waitForStarted(10000))
        return false;
    // The process is handed to m_daemons before the wait, so one that never becomes ready is still
    // stopped by the destructor. The raw pointer stays valid because the move changes only the
    // owner.
    QProcess *started = daemon.get();
    m_daemons.push_back(std::move(daemon));
    // Running once it has written its pid file, as it does when it has started.
    const QByteArray pid = QByteArray::number(started->processId());
    // Ends early when the process exits, so a rejected configuration does not cost the full 20
    // seconds. Comparing with the started process's id ignores a pid file left by an earlier run,
    // and requires the program to stay in the foreground: a forked daemon would write another id.
    return QTest::qWaitFor(
               [&] {
                   return started->state() == QProcess::NotRunning
                       || TestFiles::read(pidFile).trimmed() == pid;
               },
               20000)
        && started->state() != QProcess::NotRunning;
}

bool CliSandbox::runNginxStandIn()
{
    // On the application's configuration path, with no server in it.
    const QString config = appSupport() + u"/config/nginx/dozu.conf"_s;
    // The paths are quoted because they may contain spaces. The events block is mandatory in nginx
    // even when empty.
    QByteArray text = "worker_processes 1;\ndaemon off;\nerror_log \""
        + QFile::encodeName(appSupport()) + "/logs/nginx-error.log\";\npid \""
        + QFile::encodeName(appSupport()) + "/nginx.pid\";\nevents {}\n";
    if (!QDir().mkpath(appSupport() + u"/logs"_s) || !TestFiles::write(config, text))
        return false;
    // The -e option covers messages nginx logs before it has read error_log from the
    // configuration.
    return runDaemon(u"/usr/sbin/nginx"_s,
                     {u"-p"_s, appSupport() + u'/', u"-e"_s,
                      appSupport() + u"/logs/nginx-error.log"_s, u"-c"_s, config},
                     appSupport() + u"/nginx.pid"_s);
}

// Version 8.3 with the debugger makes the variant 8.3-xdebug, used in php8.3-xdebug.conf,
// php-8.3-xdebug.pid and 8.3-xdebug.sock, so both variants of a version can run side by side. The
// binary depends on the version alone: /usr/sbin/php-fpm8.3 for either.
bool CliSandbox::runPoolStandIn(const QString &version, bool debugger)
{
    // The distribution's PHP-FPM, which the application takes for the version's when none of
    // its own is installed, on the pool's configuration path and a socket of its own.
    const QString variant = version + (debugger ? u"-xdebug"_s : QString());
    const QString fpm = appSupport() + u"/php-fpm"_s;
    const QString config = fpm + u"/php"_s + variant + u".conf"_s;
    const QByteArray text = "[global]\npid = " + QFile::encodeName(fpm) + "/php-" + variant.toUtf8()
        + ".pid\nerror_log = " + QFile::encodeName(path(u"php-fpm-"_s + variant + u".log"_s))
        + "\n[stand-in]\nlisten = " + QFile::encodeName(path(variant + u".sock"_s))
        + "\npm = static\npm.max_children = 1\n";
    if (!TestFiles::write(config, text))
        return false;
    QStringList arguments {u"--fpm-config"_s, config, u"--nodaemonize"_s};
    // PHP-FPM refuses by default to run a pool as root.
    if (::geteuid() == 0)
        arguments << u"--allow-to-run-as-root"_s;
    return runDaemon(u"/usr/sbin/php-fpm"_s + version, arguments,
                     fpm + u"/php-"_s + variant + u".pid"_s);
}

bool CliSandbox::runDnsmasqStandIn()
{
    const QString config = appSupport() + u"/config/dnsmasq.conf"_s;
    // With bind-interfaces dnsmasq binds just the loopback address instead of the wildcard one.
    // The last two options keep the machine's resolv.conf and hosts file out of its answers.
    const QByteArray text = "port=" + QByteArray::number(TestPorts::freePort())
        + "\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\n";
    if (!TestFiles::write(config, text))
        return false;
    // Unlike dnsmasq's debug mode, keep-in-foreground still writes the pid file that runDaemon()
    // waits for.
    QStringList arguments {u"--conf-file="_s + config,
                           u"--pid-file="_s + appSupport() + u"/dnsmasq.pid"_s,
                           u"--keep-in-foreground"_s};
    // As the application runs it as root.
    if (::geteuid() == 0)
        arguments << u"--user=nobody"_s;
    return runDaemon(u"/usr/sbin/dnsmasq"_s, arguments, appSupport() + u"/dnsmasq.pid"_s);
}

QString CliSandbox::invocation(const QString &name) const
{
    const QString link = path(QStringLiteral("exe/") + name);
    // Links for further names are made on first use. The link is returned unresolved, so the
    // program is started under the requested name.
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
    // A missing file, invalid JSON and a root that is not an object all come back as an empty
    // object.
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
    // Closing flushes the text, and Linux refuses to execute a file that is still open for
    // writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

QProcessEnvironment CliSandbox::environment() const
{
    // Starts empty, so nothing from the environment of the test run reaches the child.
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
    env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("runtime")));
    // The tools folder comes first, so a script placed there hides the system command of the same
    // name.
    env.insert(QStringLiteral("PATH"), tools() + QStringLiteral(":/usr/bin:/bin"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // Overrides go last to win over the defaults above. No value removes the variable altogether,
    // while an empty string leaves it set but empty.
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
    // A program that reads its input to the end would otherwise wait until the timeout below.
    process.closeWriteChannel();
    run.finished = process.waitForFinished(30'000);
    // After a timeout the output produced so far is still collected, with finished left false.
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5'000);
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    // The exit code means something only after a normal exit; -1 marks a crash or a kill, since
    // real codes run from 0 to 255.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}
