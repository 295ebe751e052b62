// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <utility>

// As root, a test process can have a mount table of its own: what it mounts there changes what
// this process sees of the system's files (a certificate store, a configuration folder) and
// nothing any other process sees, and it goes away with the process.
namespace PrivateMount {

// Moves this process into a mount table of its own. Call first in main(), before any thread
// starts: threads started earlier keep the system's table. False where that is not allowed.
bool enter();
// Shows `folder` at `target` (an existing folder) to this process; false when refused.
bool bindOver(const QString &folder, const QString &target);

// A mount that is undone when this goes, so that the folder it covers can be removed: a folder
// with a mount on it cannot, and a temporary folder would outlive the test.
class Mounted
{
public:
    Mounted() = default;
    explicit Mounted(const QString &target) : m_target(target) { }
    ~Mounted();
    Mounted(Mounted &&other) noexcept : m_target(std::exchange(other.m_target, QString())) { }
    Mounted &operator=(Mounted &&) = delete;
    Mounted(const Mounted &) = delete;
    Mounted &operator=(const Mounted &) = delete;

    // Whether the mount was made.
    explicit operator bool() const { return !m_target.isEmpty(); }

private:
    QString m_target;
};

// Mounts an empty file system of `bytes` at `target` (an existing folder), which fills as a small
// disk does, until the result goes; a false one when refused.
[[nodiscard]] Mounted smallDisk(const QString &target, qint64 bytes);

} // namespace PrivateMount
