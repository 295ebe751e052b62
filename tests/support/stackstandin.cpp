// SPDX-License-Identifier: GPL-3.0-or-later
#include "stackstandin.h"

#include "platform/processinfo.h"
#include "testenvironment.h"
#include "waiting.h"
#include "webstack/nginxconfig.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <csignal>

namespace {

// A master whose worker (a sleep) is replaced at every SIGHUP, as nginx's are at a reload; it
// ends with its worker at SIGTERM. A process's name is its program's file name: "nginx".
constexpr QByteArrayView nginxMaster = R"(#!/bin/sh
trap 'kill $w 2>/dev/null; sleep 100000 & w=$!' HUP
trap 'kill $w 2>/dev/null; exit 0' TERM
sleep 100000 & w=$!
while :; do wait; done
)";

// A pool master: there until SIGTERM.
constexpr QByteArrayView poolMaster = R"(#!/bin/sh
trap 'kill $w 2>/dev/null; exit 0' TERM
sleep 100000 & w=$!
while :; do wait; done
)";

} // namespace

StackStandIn::StackStandIn(NginxManager &nginx, PhpFpmManager &fpm)
    : m_nginx(nginx)
    , m_fpm(fpm)
{
    // Listening nowhere, it cannot be asked which blocks it answers with: it answers with those
    // on disk, as nginx does once a reload has taken over.
    const QString sitesDir = QFileInfo(nginx.siteConfigPath(QStringLiteral("any"))).path();
    nginx.setLoadedBlocksReader([sitesDir](const QHash<QString, QString> &hosts, quint16) {
        QHash<QString, QByteArray> blocks;
        for (auto it = hosts.cbegin(); it != hosts.cend(); ++it) {
            const QString path = sitesDir + u'/' + it.key() + QStringLiteral(".conf");
            blocks.insert(it.key(),
                          NginxConfig::blockFingerprint(QString::fromUtf8(TestFiles::read(path))));
        }
        return blocks;
    });
    for (const auto &[name, text] : {std::pair {QStringLiteral("nginx"), nginxMaster},
                                     std::pair {QStringLiteral("php-fpm"), poolMaster}}) {
        const QString path = m_dir.filePath(name);
        if (!TestFiles::write(path, text.toByteArray())
            || !QFile::setPermissions(path, TestFiles::mode0755))
            qWarning("the stand-in %s could not be written", qPrintable(path));
    }
}

StackStandIn::~StackStandIn()
{
    for (const std::unique_ptr<QProcess> &process : m_processes) {
        if (process->state() == QProcess::NotRunning)
            continue;
        // Its worker ends with it; one that did not (the master killed) is ended here.
        const QList<pid_t> workers = ProcessInfo::children(pid_t(process->processId()));
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(10000);
        }
        for (const pid_t worker : workers) {
            if (ProcessInfo::isAliveAndNamed(worker, u"sleep"))
                ::kill(worker, SIGKILL);
        }
    }
}

bool StackStandIn::launch(const QString &name, const QString &pidFile)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(m_dir.filePath(name));
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted(10000))
        return false;
    const qint64 pid = process->processId();
    m_processes.push_back(std::move(process));
    // Its worker is there before nginx is signalled, so that a reload finds one to replace.
    if (!QTest::qWaitFor([pid] { return !ProcessInfo::children(pid_t(pid)).isEmpty(); }, 20000))
        return false;
    return TestFiles::write(pidFile, QByteArray::number(pid) + '\n');
}

bool StackStandIn::runNginx()
{
    if (!launch(QStringLiteral("nginx"), m_nginx.pidFilePath()))
        return false;
    m_nginx.writeMainConfig();
    // A start finds it running, left by an earlier run, and asks it what it serves.
    Waiting::awaited(m_nginx.start());
    return m_nginx.observedRunning() == true;
}

bool StackStandIn::runPool(PhpVersion version, bool xdebug)
{
    return launch(QStringLiteral("php-fpm"), m_fpm.pidFilePath(version, xdebug))
        && m_fpm.checkRunning(version, xdebug);
}

bool StackStandIn::run(const QList<PhpVersion> &versions)
{
    bool running = runNginx();
    for (const PhpVersion version : versions)
        running = runPool(version) && running;
    return running;
}
