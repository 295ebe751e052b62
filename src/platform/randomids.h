// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QUuid>

// Random (version 4) ids, as QUuid::createUuid() makes them, for what is caught one item at a
// time (a message, a request, a dump, a webhook). Qt's own asks the processor's seed instruction
// for every id, which is slow and slower still when several threads ask at once (2-3 µs each in
// a virtual machine, 6 µs with four threads asking); these come from the kernel's random source,
// read four kilobytes at a time by each thread.
namespace RandomIds {

QUuid next();

} // namespace RandomIds
