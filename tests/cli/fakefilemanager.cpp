// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakefilemanager.h"

#include <QDBusConnection>
#include <QDBusError>

namespace {
// Callers address the file manager by this well-known name and path, so registering and releasing
// share one pair.
const QString service = QStringLiteral("org.freedesktop.FileManager1");
const QString objectPath = QStringLiteral("/org/freedesktop/FileManager1");
} // namespace

FakeFileManager::FakeFileManager(bool refuse, QObject *parent)
    : QObject(parent)
    , m_refuse(refuse)
{ }

FakeFileManager::~FakeFileManager()
{
    if (!m_registered)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(objectPath);
    bus.unregisterService(service);
}

bool FakeFileManager::registerOnSessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.registerService(service))
        return false;
    // ExportAllSlots puts ShowItems on the bus under the interface named in the class info.
    m_registered = bus.registerObject(objectPath, this, QDBusConnection::ExportAllSlots);
    return m_registered;
}

void FakeFileManager::ShowItems(const QStringList &uris, const QString &startupId)
{
    Q_UNUSED(startupId);
    if (m_refuse) {
        // Sending the error also marks the call as answered, so no empty success reply follows the
        // return, and the URIs stay unrecorded.
        sendErrorReply(QDBusError::Failed, QStringLiteral("no window to show it in"));
        return;
    }
    m_shown += uris;
}
