// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/filemanagercall.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

#include <string_view>

// Makes one blocking ShowItems call on the session bus and reports whether a normal reply came
// back; an error reply or a time-out gives false. C linkage and default visibility keep the
// exported name unmangled, so that dlsym() can find it.
extern "C" __attribute__((visibility("default"))) bool calvora_show_items(const char *itemUrl,
                                                                          int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList {QString::fromUtf8(itemUrl)} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// The command finds the function by the name and type it shares with this library.
static_assert(std::string_view(FileManagerCall::functionName) == "calvora_show_items");
// Compiles only while the signature fits the alias; the reinterpret_cast in
// CompanionLibrary::find() would not notice a mismatch.
[[maybe_unused]] constexpr FileManagerCall::Function checkedFunction = &calvora_show_items;
