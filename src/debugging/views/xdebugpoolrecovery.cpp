// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/views/xdebugpoolrecovery.h"

#include "debugging/xdebugmanager.h"

// Listens to the pools and asks the manager to check failed runtimes again, once per failure
// message. poolsChanged() notes the message in m_rechecked and then starts the check; the
// runtimeStatesChanged handler drops the note once the runtime has settled in a state other than
// failed. The note thus outlasts the pending phase of its own check, and the same message coming
// back does not start another.
XdebugPoolRecovery::XdebugPoolRecovery(XdebugManager &xdebug, PhpPoolStatus pools,
                                       std::function<QList<PhpVersion>()> versions, QObject *parent)
    : QObject(parent)
    , m_xdebug(xdebug)
    , m_pools(std::move(pools))
    , m_versions(std::move(versions))
{
    // An empty std::function tests false. `versions` is not tested, so it must be callable
    // whenever both pool callbacks are given.
    if (!m_pools.running || !m_pools.follow)
        return;
    m_pools.follow(this, [this] { poolsChanged(); });
    // A runtime that works again, or is missing, ends its failure: a later one is checked anew.
    connect(&m_xdebug, &XdebugManager::runtimeStatesChanged, this, [this] {
        for (auto it = m_rechecked.begin(); it != m_rechecked.end();) {
            const ExtensionRuntimeState state = m_xdebug.runtimeState(it.key());
            // Pending has to keep the note: dropped during the check, it would let the same
            // failure be checked again at the next pool change.
            if (state.kind() == ExtensionRuntimeState::Kind::failed || state.isPending())
                ++it;
            else
                it = m_rechecked.erase(it);
        }
    });
}

void XdebugPoolRecovery::poolsChanged()
{
    if (!m_pools.running)
        return;
    for (const PhpVersion version : m_versions()) {
        const std::optional<QString> failure = m_xdebug.runtimeState(version).message();
        if (!failure || !m_pools.running(version))
            continue;
        const auto checked = m_rechecked.constFind(version);
        // With "A" noted, a runtime still failing with "A" is skipped, while one now failing with
        // "B" is checked and replaces the note.
        if (checked != m_rechecked.cend() && *checked == *failure)
            continue;
        // Noted before the call, so a state change raised from within refreshRuntime() already
        // finds it.
        m_rechecked.insert(version, *failure);
        m_xdebug.refreshRuntime(version);
    }
}
