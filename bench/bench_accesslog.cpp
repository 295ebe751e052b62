// SPDX-License-Identifier: GPL-3.0-or-later
// The request inspector's hot paths:
//  1. the line parser alone (one core);
//  2. a 1 M-line access log read to the kept list, as when a large log appears or is rotated
//     while monitoring (target: 1.5 M lines/s or more, peak RSS under 100 MB), beside mawk
//     splitting the same file at its quotes;
//  3. recomputing the visible list of 1,100 records on each keystroke of a search (target
//     well under 5 ms).
#include "capture/inspector/accesslogparser.h"
#include "capture/inspector/accesslogtail.h"
#include "capture/inspector/requestinspector.h"
#include "core/configstore.h"
#include "peakmemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <malloc.h>

namespace {

constexpr int logLines = 1'000'000;

QByteArray line(int i)
{
    static const char *const paths[] = {
        "/",
        "/api/users?page=%1",
        "/build/assets/app-%1.js",
        "/images/photo%1.webp",
        "/search?q=hello%20world&page=%1",
        "/checkout/step/%1",
    };
    static const char *const agents[] = {
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 "
        "Safari/537.36",
        "curl/7.88.1",
        "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
    };
    QString path = QString::fromLatin1(paths[i % 6]);
    if (path.contains(QLatin1String("%1")))
        path = path.arg(i);
    return QStringLiteral("127.0.0.1 - - [13/Dec/2026:10:%1:%2 +0000] \"%3 %4 HTTP/1.1\" %5 %6 "
                          "\"http://blog.test/\" \"%7\" \"%8.test\" 0.%9")
        .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(i % 60, 2, 10, QLatin1Char('0'))
        .arg(i % 7 == 0 ? QStringLiteral("POST") : QStringLiteral("GET"), path)
        .arg(i % 13 == 0 ? 404 : 200)
        .arg(1000 + i * 7 % 50000)
        .arg(QString::fromLatin1(agents[i % 3]),
             i % 2 ? QStringLiteral("blog") : QStringLiteral("shop"))
        .arg(i % 1000, 3, 10, QLatin1Char('0'))
        .toUtf8();
}

// Written a block at a time, so that the bench itself holds little of it.
bool writeLog(const QString &path, qint64 &bytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray block;
    for (int i = 0; i < logLines; ++i) {
        block += line(i);
        block += '\n';
        if (block.size() > 1024 * 1024 || i + 1 == logLines) {
            if (out.write(block) != block.size())
                return false;
            bytes += block.size();
            block.resize(0);
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ConfigStore store(dir.path());
    const QString logPath = dir.filePath(QStringLiteral("nginx-access.log"));
    qint64 logBytes = 0;
    if (!writeLog(logPath, logBytes))
        return 1;

    // 1. The parser alone on the bytes of each line, as the tail hands them over (one core):
    //    each record dropped at once, then all kept (the cost of building them all, which the
    //    tail no longer pays for lines it would not keep). First, in a fresh process: on a
    //    heap that has already grown, building records costs far less.
    {
        std::vector<QByteArray> lines;
        for (int i = 0; i < 200'000; ++i)
            lines.push_back(line(i));
        for (const bool keep : {false, true}) {
            double best = 1e18;
            for (int round = 0; round < 3; ++round) {
                AccessLogParser::TextPool texts;
                QList<HttpRequest> records;
                qsizetype parsed = 0;
                QElapsedTimer timer;
                timer.start();
                for (const QByteArray &text : lines) {
                    if (std::optional<HttpRequest> r = AccessLogParser::parseLine(text, &texts)) {
                        ++parsed;
                        if (keep)
                            records.append(std::move(*r));
                    }
                }
                best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
                if (parsed != qsizetype(lines.size()))
                    std::fprintf(stderr, "only %lld lines parsed\n",
                                 static_cast<long long>(parsed));
            }
            std::printf("1. parseLine, records %s: %zu lines in %.3f s = %.2f M lines/s (one "
                        "core, best of 3)\n",
                        keep ? "kept" : "dropped", lines.size(), best,
                        double(lines.size()) / best / 1e6);
        }
    }

    // What the parser built goes back to the system before the next peak is measured.
    ::malloc_trim(0);

    // 2. The log read to the kept list: one poll of the tail from the start, its batch
    //    delivered to the inspector.
    {
        double best = 1e18;
        QByteArray peak;
        qsizetype kept = 0;
        for (int round = 0; round < 3; ++round) {
            RequestInspector inspector(store);
            PeakMemory::reset();
            QElapsedTimer timer;
            timer.start();
            AccessLogTail tail;
            tail.reset(0, AccessLogTail::currentIdentity(logPath));
            inspector.appendRequests(tail.poll(logPath, RequestInspector::maxRequests));
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            if (seconds < best) {
                best = seconds;
                peak = PeakMemory::current();
            }
            kept = inspector.requests().size();
        }
        std::printf("2. %d-line log (%.0f MiB) read to the kept list (%lld records): %.3f s = "
                    "%.2f M lines/s, peak RSS %s (best of 3)\n",
                    logLines, double(logBytes) / (1024 * 1024), static_cast<long long>(kept), best,
                    logLines / best / 1e6, peak.constData());

        const QString mawk = QStandardPaths::findExecutable(QStringLiteral("mawk"));
        if (mawk.isEmpty()) {
            std::printf("   mawk: not installed\n");
        } else {
            double mawkBest = 1e18;
            QByteArray counted;
            for (int round = 0; round < 3; ++round) {
                QProcess process;
                QElapsedTimer timer;
                timer.start();
                process.start(mawk,
                              {QStringLiteral("-F\""),
                               QStringLiteral("NF >= 9 { n++ } END { print n }"), logPath});
                process.waitForFinished(-1);
                mawkBest = std::min(mawkBest, double(timer.nsecsElapsed()) / 1e9);
                counted = process.readAllStandardOutput().trimmed();
            }
            std::printf("   mawk splitting the same file at its quotes (%s lines of 8 or more): "
                        "%.3f s = %.2f M lines/s (best of 3)\n",
                        counted.constData(), mawkBest, logLines / mawkBest / 1e6);
        }
    }

    // 3. Filter recomputation on 1,100 records, one search keystroke at a time.
    {
        RequestInspector inspector(store);
        QList<HttpRequest> batch;
        // One batch of 1,200: the trim of 100 leaves 1,100, the most a delivery keeps.
        for (int i = 0; i < 1200; ++i)
            batch.append(*AccessLogParser::parseLine(line(i)));
        inspector.appendRequests(batch);
        const QString typed = QStringLiteral("firefox/121");
        std::vector<double> costs;
        for (int round = 0; round < 20; ++round) {
            for (qsizetype n = 0; n <= typed.size(); ++n) {
                QElapsedTimer timer;
                timer.start();
                inspector.setSearchText(typed.left(n));
                costs.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            inspector.setSelectedResourceType(round % 2 ? RequestResourceType::xhr
                                                        : RequestResourceType::all);
        }
        std::sort(costs.begin(), costs.end());
        std::printf("3. filters on %lld records: median %.3f ms, p95 %.3f ms, max %.3f ms per "
                    "keystroke (%zu keystrokes)\n",
                    static_cast<long long>(inspector.requests().size()), costs[costs.size() / 2],
                    costs[costs.size() * 95 / 100], costs.back(), costs.size());
    }
    return 0;
}
