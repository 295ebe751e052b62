// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/phpversion.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class XdebugManager;

// The PHP-FPM pools as the debugger views need them: whether the pools of a PHP version run now,
// and a way to hear of each change of the pools' state for as long as a receiver lives.
struct PhpPoolStatus
{
    std::function<bool(PhpVersion)> running;
    std::function<void(QObject *receiver, std::function<void()> changed)> follow;
};

// Checks a failed Xdebug runtime again as soon as the pools of its PHP version run again. A
// failure recorded while a pool was down would otherwise stay until a health pass happens to
// restart that pool itself, which it does not when the pool came back some other way. Each
// failure is checked again once: a check that fails again is left as it is.
class XdebugPoolRecovery final : public QObject
{
    Q_OBJECT

public:
    // `versions` gives the PHP versions the view shows. Without a way to follow the pools the
    // object does nothing.
    XdebugPoolRecovery(XdebugManager &xdebug, PhpPoolStatus pools,
                       std::function<QList<PhpVersion>()> versions, QObject *parent);

    // Looks at the pools and the runtimes again (the pools' change calls it).
    void poolsChanged();

private:
    XdebugManager &m_xdebug;
    PhpPoolStatus m_pools;
    std::function<QList<PhpVersion>()> m_versions;
    // The failure of each version that was already checked again after its pools came back.
    QHash<PhpVersion, QString> m_rechecked;
};
