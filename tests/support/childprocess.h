// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// What a program run by a test left behind. Raw bytes, so that tests can check exact output.
struct ChildRun
{
    QByteArray stdOut;
    QByteArray stdErr;
    // The exit status; the signal number when crashed is set.
    int exitCode = -1;
    bool crashed = false;
    // Set when the program could not be started at all; errorString says why.
    bool failedToStart = false;
    // Set when the time-out passed and the program was killed.
    bool timedOut = false;
    QString errorString;

    bool succeeded() const { return !failedToStart && !timedOut && !crashed && exitCode == 0; }
};

// Runs program with args to its end, feeding it input on standard input (then closing it), with
// env set over the test's own environment. A program still running after timeoutMs is killed.
// Independent of ProcessRunner, so that tests of the application's process code can use it as
// a reference and tests elsewhere (shell scripts, command-line modes) need no event loop.
// The absolute path of calvora-test-child, which the build puts beside every
// test executable.
QString testChildProgram();

ChildRun runChild(const QString &program, const QStringList &args, const QByteArray &input = {},
                  const QMap<QString, QString> &env = {}, int timeoutMs = 30000);

// Every process but this one that works in one of the folders (its working folder lies there, or
// its command line names one), ascending.
QList<pid_t> processesIn(const QStringList &folders);
// Kills each of processesIn(folders): what a test started there must not outlive them.
void killProcessesIn(const QStringList &folders);
