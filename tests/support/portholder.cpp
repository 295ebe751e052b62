// SPDX-License-Identifier: GPL-3.0-or-later
#include "portholder.h"

#include "testenvironment.h"
#include "waiting.h"

#include <QDeadlineTimer>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

constexpr int takenExitCode = 3;

const QString python = u"/usr/bin/python3"_s;

} // namespace

bool PortHolder::isInstalled()
{
    return requireProgram(python);
}

QString PortHolder::start(quint16 port, bool detached)
{
    m_process.setProgram(python);
    // A detached holder reports its id through its parent, which waits for it. Either holds the
    // port until it is killed or its standard input ends, which this process's end does too.
    m_process.setArguments(
        {u"-c"_s,
         u"import errno,os,socket,sys\n"
         "d=sys.argv[2]=='1'\n"
         "r,w=os.pipe()\n"
         "if d and os.fork():\n"
         "    os.close(w);print(os.read(r,32).decode(),flush=True);os._exit(0)\n"
         "s=socket.socket()\n"
         "try:\n"
         "    s.bind(('127.0.0.1',int(sys.argv[1])))\n"
         "except OSError as e:\n"
         "    if e.errno!=errno.EADDRINUSE: raise\n"
         "    print('taken',file=sys.stderr,flush=True);os._exit(3)\n"
         "s.listen()\n"
         "os.write(w,str(os.getpid()).encode()) if d else print(os.getpid(),flush=True)\n"
         "sys.stdin.buffer.read()\n"_s,
         QString::number(port), detached ? u"1"_s : u"0"_s});
    m_process.start();
    if (!m_process.waitForStarted())
        return python + u": "_s + m_process.errorString();
    // Only a hang ends the wait: a busy machine may take many seconds to start the interpreter.
    const QDeadlineTimer deadline(Waiting::taskDeadline);
    while (!m_process.canReadLine() && m_process.state() == QProcess::Running
           && !deadline.hasExpired())
        m_process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 1000)));
    if (!m_process.canReadLine()) {
        if (m_process.state() == QProcess::Running) {
            m_process.kill();
            m_process.waitForFinished();
            return u"the port holder did not listen within %1 s"_s.arg(
                std::chrono::duration_cast<std::chrono::seconds>(Waiting::taskDeadline).count());
        }
        m_taken = m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == takenExitCode;
        const QString said = QString::fromUtf8(m_process.readAllStandardError()).trimmed();
        return m_taken ? u"port %1 is taken by another program"_s.arg(port)
                       : u"the port holder ended (exit code %1): %2"_s.arg(m_process.exitCode())
                             .arg(said);
    }
    m_pid = m_process.readLine().trimmed().toLongLong();
    return m_pid > 0 ? QString() : u"the port holder named no process"_s;
}

PortHolder::~PortHolder()
{
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGKILL);
    m_process.kill();
    m_process.waitForFinished();
}
