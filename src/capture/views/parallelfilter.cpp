// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/parallelfilter.h"

#include <QThreadPool>
#include <QtConcurrent>

#include <vector>

namespace ParallelFilter {

QList<qsizetype> indices(qsizetype count, const std::function<bool(qsizetype)> &passes)
{
    QList<qsizetype> result;
    // Below this the threads cost more than they save.
    constexpr qsizetype serialLimit = 32;
    const int threads = qMax(1, QThreadPool::globalInstance()->maxThreadCount());
    if (count <= serialLimit || threads == 1) {
        for (qsizetype i = 0; i < count; ++i) {
            if (passes(i))
                result.append(i);
        }
        return result;
    }

    // Interleaved slices even out lists whose large texts are bunched together.
    std::vector<QList<qsizetype>> slices(static_cast<size_t>(threads));
    std::vector<int> sliceIds(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i)
        sliceIds[size_t(i)] = i;
    // Each task appends only to its own slice's list, so the lists need no lock. The call returns
    // when all tasks are done, which keeps the locals captured by reference alive.
    QtConcurrent::blockingMap(sliceIds, [&](int slice) {
        for (qsizetype i = slice; i < count; i += threads) {
            if (passes(i))
                slices[size_t(slice)].append(i);
        }
    });
    std::vector<qsizetype> positions(static_cast<size_t>(threads), 0);
    // Each slice's hits are ascending, so one walk over the positions restores the order: with 4
    // threads and hits 1, 5 and 6, slice 1 holds {1, 5} and slice 2 holds {6}, and they come out
    // as 1, 5, 6.
    for (qsizetype i = 0; i < count; ++i) {
        const auto slice = size_t(i % threads);
        QList<qsizetype> &hits = slices[slice];
        qsizetype &next = positions[slice];
        if (next < hits.size() && hits.at(next) == i) {
            result.append(i);
            ++next;
        }
    }
    return result;
}

} // namespace ParallelFilter
