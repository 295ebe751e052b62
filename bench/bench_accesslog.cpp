// SPDX-License-Identifier: GPL-3.0-or-later
// The request inspector's two hot paths: parsing the access log (one core, target at least
// 500,000 lines/s) and recomputing the visible list of 1,100 records on each keystroke of a
// search (target well under 5 ms).
#include "capture/inspector/accesslogparser.h"
#include "capture/inspector/accesslogtail.h"
#include "capture/inspector/requestinspector.h"
#include "core/configstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QString line(int i)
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
        .arg(i % 1000, 3, 10, QLatin1Char('0'));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int lineCount = 300'000;
    std::vector<QString> lines;
    lines.reserve(lineCount);
    QByteArray file;
    for (int i = 0; i < lineCount; ++i) {
        lines.push_back(line(i));
        file += lines.back().toUtf8() + '\n';
    }

    // 1. The parser alone, on decoded lines: each record dropped at once, then all kept (as a
    //    poll that catches up with a backlog keeps them).
    for (const bool keep : {false, true}) {
        double best = 1e18;
        for (int round = 0; round < 3; ++round) {
            QList<HttpRequest> kept;
            qsizetype parsed = 0;
            QElapsedTimer timer;
            timer.start();
            for (const QString &text : lines) {
                if (std::optional<HttpRequest> r = AccessLogParser::parseLine(text)) {
                    ++parsed;
                    if (keep)
                        kept.append(std::move(*r));
                }
            }
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            best = std::min(best, seconds);
            if (parsed != lineCount)
                std::fprintf(stderr, "only %lld lines parsed\n", static_cast<long long>(parsed));
        }
        std::printf("parseLine, records %s: %d lines in %.3f s = %.0f lines/s (one core, best "
                    "of 3)\n",
                    keep ? "kept" : "dropped", lineCount, best, lineCount / best);
    }

    // 2. One poll of the tail over the same lines as a file: read, UTF-8 check, decode, parse.
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("nginx-access.log"));
    {
        QFile out(logPath);
        if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size())
            return 1;
    }
    {
        double best = 1e18;
        for (int round = 0; round < 3; ++round) {
            AccessLogTail tail;
            tail.reset(0, AccessLogTail::currentIdentity(logPath));
            QElapsedTimer timer;
            timer.start();
            const qsizetype records = tail.poll(logPath).size();
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            best = std::min(best, seconds);
            if (records != lineCount)
                std::fprintf(stderr, "only %lld records\n", static_cast<long long>(records));
        }
        std::printf("tail poll: %d lines (%.1f MiB) in %.3f s = %.0f lines/s (best of 3)\n",
                    lineCount, double(file.size()) / (1024 * 1024), best, lineCount / best);
    }

    // 3. Filter recomputation on 1,100 records, one search keystroke at a time.
    {
        ConfigStore store(dir.path());
        RequestInspector inspector(store);
        QList<HttpRequest> batch;
        // One batch of 1,200: the trim of 100 leaves 1,100, the most a delivery keeps.
        for (int i = 0; i < 1200; ++i)
            batch.append(*AccessLogParser::parseLine(lines[size_t(i)]));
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
        std::printf("filters on %lld records: median %.3f ms, p95 %.3f ms, max %.3f ms per "
                    "keystroke (%zu keystrokes)\n",
                    static_cast<long long>(inspector.requests().size()), costs[costs.size() / 2],
                    costs[costs.size() * 95 / 100], costs.back(), costs.size());
    }
    return 0;
}
