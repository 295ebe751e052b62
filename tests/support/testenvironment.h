// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class ConfigStore;

// A temporary folder that stands in for the user's data folder, with a
// ConfigStore of its own on it. Every test gets a fresh one; nothing touches
// the real settings or the shared instances.
class TempAppSupport
{
public:
    TempAppSupport();
    ~TempAppSupport();

    bool isValid() const { return m_dir.isValid(); }
    // The folder that holds "Calvora".
    QString base() const { return m_dir.path(); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    // Created on first use, so a test can prepare files before the store loads.
    ConfigStore &store();
    // Drops the store; the next store() reads the files again.
    void reload();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ConfigStore> m_store;
};

namespace TestFiles {
// A file below tests/ of the source tree (golden files live in tests/data).
// The test runner names that folder in CALVORA_TEST_SOURCE_DIR.
QString sourcePath(const QString &relative);
QByteArray read(const QString &path);
bool write(const QString &path, const QByteArray &content);
// A gate a script of the test waits at: a named pipe, whose opening for reading blocks until the
// test opens it (PHP: `fclose(fopen(PATH, 'r'));`), with no polling and no sleep. open() lets the
// waiter through: false when nobody waits at it (not yet there, or gone).
bool makeGate(const QString &path);
bool openGate(const QString &path);
// The owner, group and other permission bits of a file (mode & 0777).
QFile::Permissions mode(const QString &path);
inline constexpr QFile::Permissions mode0755 = QFile::ReadOwner | QFile::WriteOwner
    | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
// Reproducible bytes without structure (archives, downloads).
QByteArray randomBytes(qsizetype size, quint32 seed = 7);
// Lowercase hexadecimal SHA-256 of the bytes.
QString sha256Hex(const QByteArray &data);
// The number of open descriptors of this process.
int openDescriptorCount();
// Where to make a temporary folder that another user must enter too (a database server that
// runs as its own user when the tests run as root, a check run with rights given up): the test
// run's temporary folder when others may pass through it, or else a folder of this program's
// own in the system's temporary folder. The rights of existing folders are never changed.
QString sharedTempPath();
} // namespace TestFiles

// A program (or a package's file) that tests run, and the Debian package that installs it.
struct RequiredProgram
{
    QString path;
    QString package;
};
// Every one of them, as tests/support/required-programs.txt lists them.
QList<RequiredProgram> requiredPrograms();

// Whether the program is there to be run. When the test command requires every tool
// (missingtools.h), a missing one stops the test run instead of letting the test skip. A path
// that required-programs.txt does not list stops the test program: the set-up would not install
// it, nor the check before the tests name it.
bool requireProgram(const QString &path);

namespace TestPorts {
// A loopback TCP port that is free now, taken below the kernel's ephemeral range: a port that
// bind(0) hands out can be taken again as the local end of another test's outgoing connection
// before the server under test binds it. 0 when none is found.
quint16 freePort();
// A free port whose next one is free and claimed too, for a program that takes both: MinIO with
// its console, the mail catcher with the dump server beside it.
quint16 freePortPair();
// A privileged port (as 80 is) whose port 8000 above it, where nginx listens in its place, is
// free now and claimed. 0 when none is found.
quint16 freeRedirectedPort();
// Claims the port for this process among the test processes running beside it on the machine
// (whatever their temporary folder), until it ends: a port found free can otherwise be found
// free by another test too, before either binds it. False when another test process holds it.
bool claim(quint16 port);
} // namespace TestPorts
