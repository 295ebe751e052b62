// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// What one PHP version has of a debugging extension (Xdebug or SPX): the same six cases for
// both tools, so that the cards group them the same way.
class ExtensionRuntimeState
{
public:
    enum class Kind { installed, active, failed, unchecked, checking, missing };

    ExtensionRuntimeState() = default;

    static ExtensionRuntimeState installed(const QString &path) { return {Kind::installed, path}; }
    static ExtensionRuntimeState active(const QString &path) { return {Kind::active, path}; }
    static ExtensionRuntimeState failed(const QString &message) { return {Kind::failed, message}; }
    static ExtensionRuntimeState unchecked() { return {Kind::unchecked, {}}; }
    static ExtensionRuntimeState checking() { return {Kind::checking, {}}; }
    static ExtensionRuntimeState missing() { return {Kind::missing, {}}; }

    Kind kind() const { return m_kind; }
    // The extension file of an installed or active state.
    std::optional<QString> path() const
    {
        if (m_kind == Kind::installed || m_kind == Kind::active)
            return m_payload;
        return std::nullopt;
    }
    // The message of a failed state.
    std::optional<QString> message() const
    {
        if (m_kind == Kind::failed)
            return m_payload;
        return std::nullopt;
    }
    bool isUsable() const { return m_kind == Kind::installed || m_kind == Kind::active; }
    bool needsInstall() const { return m_kind == Kind::failed || m_kind == Kind::missing; }
    bool isPending() const { return m_kind == Kind::unchecked || m_kind == Kind::checking; }

    friend bool operator==(const ExtensionRuntimeState &, const ExtensionRuntimeState &) = default;

private:
    ExtensionRuntimeState(Kind kind, QString payload)
        : m_kind(kind)
        , m_payload(std::move(payload))
    { }

    Kind m_kind = Kind::unchecked;
    QString m_payload;
};

using XdebugRuntimeState = ExtensionRuntimeState;
using SpxRuntimeState = ExtensionRuntimeState;
