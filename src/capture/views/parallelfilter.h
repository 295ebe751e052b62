// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>

#include <functional>

// Runs a predicate over the positions 0..count-1 and gives those that pass, in order. A long
// list is split among the global thread pool's threads, so that a search over hundreds of
// large texts stays within a keystroke; the predicate must be safe to call from several threads
// at once (it only reads).
namespace ParallelFilter {

QList<qsizetype> indices(qsizetype count, const std::function<bool(qsizetype)> &passes);

} // namespace ParallelFilter
