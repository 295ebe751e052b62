// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The stage one install has reached, as the windows show it. A plain value: managers keep one per
// installed thing in a published map, on the main thread.
class DownloadState
{
public:
    enum class Kind { idle, preparing, downloading, extracting, completed, failed };

    DownloadState() = default;

    static DownloadState idle() { return DownloadState(Kind::idle); }
    static DownloadState preparing() { return DownloadState(Kind::preparing); }
    static DownloadState downloading(double fraction, const QString &label);
    static DownloadState extracting() { return DownloadState(Kind::extracting); }
    static DownloadState completed() { return DownloadState(Kind::completed); }
    static DownloadState failed(const QString &message);

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }
    // Meaningful for downloading only; 0 and empty otherwise.
    double fraction() const { return m_fraction; }
    QString label() const { return m_text; }
    // Meaningful for failed only; the user-facing reason.
    QString message() const { return m_kind == Kind::failed ? m_text : QString(); }

    // "Download", "Preparing...", "42% (12.3 MB / 29.1 MB)", "Extracting...", "Installed ✓",
    // "Failed".
    QString description() const;

    friend bool operator==(const DownloadState &a, const DownloadState &b)
    {
        return a.m_kind == b.m_kind && a.m_fraction == b.m_fraction && a.m_text == b.m_text;
    }
    friend bool operator!=(const DownloadState &a, const DownloadState &b) { return !(a == b); }

private:
    explicit DownloadState(Kind kind, double fraction = 0.0, const QString &text = {})
        : m_kind(kind)
        , m_fraction(fraction)
        , m_text(text)
    { }

    Kind m_kind = Kind::idle;
    double m_fraction = 0.0;
    // The label of downloading, the message of failed.
    QString m_text;
};
