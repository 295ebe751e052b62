// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>

// Another program that listens on a loopback TCP port, for the checks of who holds a port: a
// listener of this process would count as the stack's own. /usr/bin/python3 holds it (a
// version manager's shim earlier on the PATH can take seconds to start on a busy machine).
class PortHolder
{
public:
    PortHolder() = default;
    ~PortHolder();
    PortHolder(const PortHolder &) = delete;
    PortHolder &operator=(const PortHolder &) = delete;

    // Whether the program that holds the port is there (requireProgram()).
    static bool isInstalled();
    // Starts the holder and waits until it listens or has failed; the wait catches only a hang.
    // A detached holder is not this process's child. Empty once it listens; otherwise why not,
    // in the holder's own words.
    QString start(quint16 port, bool detached = false);
    // Whether the start failed because another program holds the port already.
    bool foundThePortTaken() const { return m_taken; }
    // The id of the process that listens.
    qint64 pid() const { return m_pid; }

private:
    QProcess m_process;
    qint64 m_pid = 0;
    bool m_taken = false;
};
