// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

// The top-level domains of the public suffix list: names that real DNS answers for, which a
// local domain must never take over.
class PublicSuffixList
{
public:
    // Where the system's copy is (Debian's publicsuffix package).
    static QString systemPath();
    // The system's list, read once: on first use, or by a worker thread when the reading was
    // begun in the background (the first use then waits for it). Empty when the file is missing
    // or unreadable: then only the application's own reserved names are refused (logged once).
    static const PublicSuffixList &system();
    // Begins reading the system's list on a worker thread, so that a later first use (a local
    // domain typed or imported) finds its thousands of rules read instead of reading them there.
    static void readSystemListInBackground();

    // The list's rules, one a line up to the first blank, "//" comments; of each rule its last
    // label counts ("*.ck" and "!www.ck" name "ck"), internationalised ones in their ASCII
    // ("xn--") form as well.
    static PublicSuffixList parse(const QByteArray &text);
    // None read when the file cannot be.
    static PublicSuffixList read(const QString &path);

    bool isEmpty() const { return m_topLevelDomains.isEmpty(); }
    // `label`: one lower-case label.
    bool isTopLevelDomain(const QString &label) const { return m_topLevelDomains.contains(label); }

private:
    QSet<QString> m_topLevelDomains;
};
