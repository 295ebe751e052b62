// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QThread>

// Hands a process-wide object to the main thread. The debug log may be the
// first to reach the settings store or the live log, from whatever thread logs
// first; those objects must still live, and receive their queued calls, on the
// main thread.
template<typename T>
T *adoptedByMainThread(T *object)
{
    if (QCoreApplication *app = QCoreApplication::instance();
        app && object->thread() != app->thread())
        object->moveToThread(app->thread());
    return object;
}
