// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Internal to the archive component: the rules of the tree an archive builds.

#include "core/archive/ziparchive.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace ZipArchive::Tree {

// The target of the link at a path ("shop/public/storage"); none when the path is no link.
using LinkLookup = std::function<std::optional<QString>(const QString &path)>;

// Whether `target`, followed from the folder `from` (its path's parts) through every link the
// lookup knows, stays within the first `floor` parts of `from` at every step. False for an
// absolute or empty target and for a chain of more than 40 links.
bool leadsInside(QStringList from, const QString &target, qsizetype floor,
                 const LinkLookup &linkAt);

// Refuses (throws) a listing that would build anything but a tree of its own below the target
// folder (see ZipArchive::extract).
void checkListing(const Listing &listing, const ExtractOptions &options);

// The size rules of extract: the unpacked total against the limits and `freeBytes`.
void checkSize(const Listing &listing, const Limits &limits, qint64 freeBytes);

// "“name”": how every message quotes a name of the archive.
QString quoted(const QString &name);

// The system's text for an errno value.
QString systemError(int error);

// Hands the bytes done to a Progress each time the whole percentage changes.
class ProgressReport
{
public:
    ProgressReport(const Progress &progress, qint64 total)
        : m_progress(progress)
        , m_total(total)
    { }
    void add(qint64 bytes)
    {
        m_done += bytes;
        const int percent = m_total > 0 ? int(std::min<qint64>(m_done * 100 / m_total, 100)) : 100;
        if (m_progress && percent != m_percent) {
            m_percent = percent;
            m_progress(m_done, m_total);
        }
    }

private:
    const Progress &m_progress;
    qint64 m_total;
    qint64 m_done = 0;
    int m_percent = -1;
};

} // namespace ZipArchive::Tree
