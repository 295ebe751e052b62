// SPDX-License-Identifier: GPL-3.0-or-later
#include "mailboxtyping.h"

#include "runningapp.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <thread>

namespace MailBench {

namespace {

using Clock = std::chrono::steady_clock;

// The report of the application's last start, in the folder of its home.
QString lastReport(const RunningApp &app)
{
    QString root = app.dataFolder();
    // Cuts by length without comparing the text, so the data folder must end in exactly this
    // suffix: "/tmp/x/home/.local/share" becomes "/tmp/x".
    root.chop(QStringLiteral("/home/.local/share").size());
    // Compares the suffixes as numbers, so report-10 wins over report-9. A suffix that is no
    // number counts as 0 and is passed over.
    int newest = 0;
    for (const QString &name : QDir(root).entryList({QStringLiteral("report-*")}, QDir::Files))
        newest = std::max(newest, name.mid(7).toInt());
    return newest > 0 ? root + QStringLiteral("/report-%1").arg(newest) : QString();
}

} // namespace

MailboxTyping::MailboxTyping(const RunningApp &app)
    : m_report(lastReport(app))
{
    const QByteArray at = "mailbox search at ";
    QByteArray place;
    // The sleep sits in the loop's step, so it also runs after `continue` when the report cannot
    // be opened yet.
    for (const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
         place.isEmpty() && Clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        QFile report(m_report);
        if (!report.open(QIODevice::ReadOnly))
            continue;
        // There is no break, so the last matching line gives the position.
        for (const QByteArray &line : report.readAll().split('\n')) {
            if (line.startsWith(at))
                place = line.mid(at.size());
        }
    }
    if (place.isEmpty()) {
        m_problem = QStringLiteral("the Mailbox's search field was not drawn");
        return;
    }
    m_keys = std::make_unique<WindowKeys>(app.pid());
    if (!m_keys->problem().isEmpty()) {
        m_problem = m_keys->problem();
        return;
    }
    const QList<QByteArray> xy = place.split(' ');
    // The first start's sheet (the test mode's data folder is new every time) holds the window.
    if (xy.size() != 2 || !m_keys->closeDialogs()
        || !m_keys->click(xy.at(0).toInt(), xy.at(1).toInt()) || !type('q') || !type('\b'))
        m_problem = QStringLiteral("keys sent to the search field do not reach it");
}

MailboxTyping::~MailboxTyping() = default;

int MailboxTyping::timesReported(const QByteArray &line) const
{
    QFile report(m_report);
    if (!report.open(QIODevice::ReadOnly))
        return 0;
    return int(report.readAll().split('\n').count(line));
}

std::optional<double> MailboxTyping::type(char key)
{
    // Backspace on an empty text removes min(1, 0) = 0 characters and expects the empty text
    // again; on "ab" it expects "a".
    const QString next = key == '\b' ? m_text.chopped(std::min<qsizetype>(1, m_text.size()))
                                     : m_text + QLatin1Char(key);
    // The same text may have been shown before: the key has been taken once it is shown again.
    const QByteArray line = "mailbox search " + next.toUtf8();
    // Counted before the key is sent; counted afterwards, a quick report would already be included
    // and the loop would wait for another one.
    const int before = timesReported(line);
    // Started after the count, so reading the report beforehand is not timed. The result still
    // includes the polling: up to a 200 µs sleep or so, plus a read of the report.
    const Clock::time_point sent = Clock::now();
    if (!m_keys || !m_keys->type(key))
        return std::nullopt;
    for (const Clock::time_point deadline = sent + std::chrono::minutes(1); Clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::microseconds(200))) {
        if (timesReported(line) > before) {
            // Moves on only once the text was reported, so after a timeout m_text still holds the
            // last confirmed text.
            m_text = next;
            return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        }
    }
    return std::nullopt;
}

} // namespace MailBench
