// SPDX-License-Identifier: GPL-3.0-or-later
// The shapes of code that take a process as ours by what anyone can claim, refused anywhere in
// the sources:
//   - a signal sent by number (kill, killpg, sigqueue and the like): a number read from a pid
//     file, or checked a moment or a grace period earlier, may by now be another's process.
//     Signals go through OwnProcesses, which holds the process by a descriptor of its own from
//     before its identity is read. The few files that signal their own child, not yet waited
//     for (or its group, while the child leads it), are named below with their reason.
//   - a process found or ended by its name: pgrep, pidof, pkill, killall, and the name the
//     kernel keeps for a process (/proc/<pid>/comm, ProcessInfo::name), which any program may
//     take. Where a name is only shown, or only sifts before what decides, the file is named
//     below.
// The scan reads the text with comments blanked; string literals are read where a program's
// name or a /proc path is looked for.
#include "sourcecode.h"

#include <QHash>
#include <QRegularExpression>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Where a signal by number is sound, and why.
const QHash<QString, QString> &signallingFiles()
{
    static const QHash<QString, QString> files {
        {u"platform/ownprocesses.cpp"_s,
         u"signals through a held process; by number only on a kernel without process "
         u"descriptors, right after the check"_s},
        {u"platform/processinfo.cpp"_s, u"signal 0: whether a process is alive"_s},
        {u"platform/leftoverprocesses.cpp"_s, u"signal 0: whether a group has processes"_s},
        {u"core/processrunner.cpp"_s,
         u"its own child's group, signalled before the leader is waited for"_s},
        {u"projects/projectworkermanager.cpp"_s,
         u"its own worker, while running, and the group the worker leads"_s},
        {u"cli/calvoracli.cpp"_s, u"its own child, while it waits for it"_s},
    };
    return files;
}

// Where a process's name is read, and why that takes nothing as ours.
const QHash<QString, QString> &namingFiles()
{
    static const QHash<QString, QString> files {
        {u"platform/processinfo.cpp"_s, u"reads it"_s},
        {u"platform/processinfo.h"_s, u"declares it"_s},
        {u"webstack/portconflictdetector.cpp"_s, u"names the holder of a port to the user"_s},
        {u"databases/databasediscovery.cpp"_s,
         u"sifts a kind's servers; the user and the data folder they work on decide"_s},
    };
    return files;
}

using SourceCode::Finding;

QList<Finding> findingsIn(const QString &text, bool mayReadNames)
{
    QList<Finding> findings;
    const QString code = SourceCode::codeOnly(text);

    // kill(pid, signal) as a call: not a member (x.kill(), p->kill(), Class::kill) and not a
    // declaration of one (void kill()).
    static const QRegularExpression signalCall(
        uR"((?<![\w.>])(::\s*)?\b(kill|killpg|sigqueue|tgkill|tkill|pidfd_send_signal)\s*\()"_s);
    for (auto it = signalCall.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype before = match.capturedStart() - 1;
        // A member defined out of its class (ServerProcess::kill) is no call of the C function.
        if (match.captured(1).isEmpty() && before >= 1 && code.mid(before - 1, 2) == u"::"_s)
            continue;
        const QStringList arguments = SourceCode::argumentsAt(code, match.capturedEnd() - 1);
        if (arguments.size() < 2)
            continue;
        findings.append({SourceCode::lineAt(code, match.capturedStart()),
                         u"a signal sent by number ("_s + match.captured(2) + u')'});
    }
    static const QRegularExpression syscallSignal(uR"(\bsyscall\s*\(\s*SYS_(kill|tgkill|tkill)\b)"_s);
    for (auto it = syscallSignal.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        findings.append({SourceCode::lineAt(code, match.capturedStart()),
                         u"a signal sent by number (SYS_"_s + match.captured(1) + u')'});
    }

    // Programs that find or end processes by name, named in a string.
    static const QRegularExpression byNameProgram(
        u"\"(/usr/bin/|/bin/)?(pgrep|pidof|pkill|killall)\""_s);
    for (auto it = byNameProgram.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        findings.append({SourceCode::lineAt(text, match.capturedStart()),
                         u"a process found by its name ("_s + match.captured(2) + u')'});
    }
    if (!mayReadNames) {
        static const QRegularExpression commPath(u"/comm\""_s);
        for (auto it = commPath.globalMatch(text); it.hasNext();)
            findings.append({SourceCode::lineAt(text, it.next().capturedStart()),
                             u"a process's name read from /proc"_s});
        static const QRegularExpression nameCall(uR"(\bProcessInfo::name\s*\()"_s);
        for (auto it = nameCall.globalMatch(code); it.hasNext();)
            findings.append({SourceCode::lineAt(code, it.next().capturedStart()),
                             u"a process's name read (ProcessInfo::name)"_s});
    }
    return findings;
}

} // namespace

class TstProcessRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachShapeIsFound_data();
    void eachShapeIsFound();
    void theSourcesHaveNone();
};

void TstProcessRules::eachShapeIsFound_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused");

    QTest::newRow("a signal to a number from a pid file")
        << u"if (const auto pid = readPid()) ::kill(pid_t(*pid), SIGTERM);"_s << true;
    QTest::newRow("the same without the scope, over lines")
        << u"kill(\n    worker,\n    SIGKILL);"_s << true;
    QTest::newRow("a group by number") << u"killpg(group, SIGTERM);"_s << true;
    QTest::newRow("a queued signal") << u"::sigqueue(pid, SIGUSR1, value);"_s << true;
    QTest::newRow("the system call") << u"::syscall(SYS_kill, pid, SIGTERM);"_s << true;
    QTest::newRow("pkill by name")
        << u"runner.run(QStringLiteral(\"pkill\"), {QStringLiteral(\"nginx\")});"_s << true;
    QTest::newRow("pgrep by its path") << u"const QString finder = \"/usr/bin/pgrep\";"_s << true;
    QTest::newRow("the kernel's name of a process")
        << u"QFile comm(QStringLiteral(\"/proc/%1/comm\").arg(pid));"_s << true;
    QTest::newRow("the name through ProcessInfo")
        << u"if (ProcessInfo::name(pid).contains(u\"nginx\")) adopt(pid);"_s << true;

    QTest::newRow("a held process") << u"master->signal(SIGTERM);"_s << false;
    QTest::newRow("a checked signal")
        << u"OwnProcesses::signal(worker, identity, SIGTERM);"_s << false;
    QTest::newRow("a child's own handle") << u"m_process->kill();\nserver->kill();"_s << false;
    QTest::newRow("a member of one's own")
        << u"void kill();\nvoid ServerProcess::kill()\n{\n}"_s << false;
    QTest::newRow("comments and strings are no call")
        << u"// ::kill(pid, SIGTERM) would signal a stranger\nconst char *h = \"kill(1, 9)\";"_s
        << false;
}

void TstProcessRules::eachShapeIsFound()
{
    QFETCH(QString, text);
    QFETCH(bool, refused);
    const QList<Finding> findings = findingsIn(text, false);
    QCOMPARE(!findings.isEmpty(), refused);
}

void TstProcessRules::theSourcesHaveNone()
{
    const QString root = QStringLiteral(CALVORA_SOURCE_ROOT);
    QVERIFY2(QFileInfo(root).isDir(), qPrintable(root));
    const QList<std::pair<QString, QString>> files = SourceCode::files(root);
    QVERIFY2(files.size() > 100, qPrintable(QString::number(files.size())));
    QStringList report
        = SourceCode::places(files, [](const QString &path, const QString &text) {
              QList<Finding> found = findingsIn(text, namingFiles().contains(path));
              if (signallingFiles().contains(path))
                  found.removeIf([](const Finding &finding) {
                      return finding.rule.startsWith(u"a signal sent by number"_s);
                  });
              return found;
          });
    // Each file let through is still there and still needs it: a stale entry would let the
    // next signal in that file pass unseen.
    for (const auto &[path, reason] : signallingFiles().asKeyValueRange()) {
        const auto file = std::find_if(files.cbegin(), files.cend(),
                                       [&](const auto &entry) { return entry.first == path; });
        const QList<Finding> found
            = file == files.cend() ? QList<Finding>() : findingsIn(file->second, true);
        if (std::none_of(found.cbegin(), found.cend(), [](const Finding &finding) {
                return finding.rule.startsWith(u"a signal sent by number"_s);
            }))
            report.append(path + u": let through (" + reason + u"), but sends no signal now");
    }
    QVERIFY2(SourceCode::nonePrinted(report),
             qPrintable(u"%1 places, listed above"_s.arg(report.size())));
}

QTEST_GUILESS_MAIN(TstProcessRules)
#include "tst_processrules.moc"
