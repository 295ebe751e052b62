// SPDX-License-Identifier: GPL-3.0-or-later
#include "loadrun.h"

#include "core/processrunner.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace LoadRun {

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// The first group of the first match, with ^ and $ matching at every line of the report. An absent
// line gives an empty string, which the number conversions in parse turn into 0.
QString capture(const QString &text, const QString &pattern)
{
    const QRegularExpressionMatch match
        = QRegularExpression(pattern, QRegularExpression::MultilineOption).match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

void addCommandLineOptions(QCommandLineParser &parser)
{
    // findExecutable gives an empty path when wrk is not on the PATH, so --wrk is then needed.
    parser.addOptions({
        {u"duration"_s, u"Seconds of each measured wrk run."_s, u"seconds"_s, u"10"_s},
        {u"threads"_s, u"wrk threads."_s, u"n"_s, u"2"_s},
        {u"connections"_s, u"wrk connections."_s, u"n"_s, u"20"_s},
        {u"wrk"_s, u"The wrk program."_s, u"path"_s, QStandardPaths::findExecutable(u"wrk"_s)},
    });
}

Options optionsFrom(const QCommandLineParser &parser)
{
    Options options;
    options.wrkPath = parser.value(u"wrk"_s);
    // toInt gives 0 for text that is no number, so both "abc" and "-5" end up as 1.
    options.seconds = std::max(1, parser.value(u"duration"_s).toInt());
    options.threads = std::max(1, parser.value(u"threads"_s).toInt());
    // wrk refuses fewer connections than threads: 8 threads with 4 connections become 8 and 8.
    options.connections = std::max(options.threads, parser.value(u"connections"_s).toInt());
    return options;
}

Figures parse(const QString &output)
{
    Figures figures;
    bool ok = false;
    figures.requestsPerSecond
        = capture(output, u"^Requests/sec:\\s+([0-9.]+)\\s*$"_s).toDouble(&ok);
    if (!ok)
        fail(u"wrk printed no request rate: "_s + output.trimmed());
    figures.requests = capture(output, u"^\\s*(\\d+) requests in "_s).toLongLong();
    figures.latencyAverage = capture(output, u"^\\s*Latency\\s+(\\S+)"_s);
    figures.latencyP99 = capture(output, u"^\\s*99%\\s+(\\S+)\\s*$"_s);
    // wrk prints this line only when there were such responses, so no match rightly counts as 0.
    figures.failedResponses
        = capture(output, u"^\\s*Non-2xx or 3xx responses:\\s+(\\d+)"_s).toLongLong();
    figures.socketErrors = capture(output, u"^\\s*Socket errors:\\s+(.*)$"_s).trimmed();
    return figures;
}

QCoro::Task<Figures> run(Options options, quint16 port, QString host, int seconds)
{
    const int duration = seconds > 0 ? seconds : options.seconds;
    // The URL names the loopback address and the site goes in the Host header, so no name lookup
    // takes part in the measurement.
    const QStringList arguments {
        u"-t"_s + QString::number(options.threads),
        u"-c"_s + QString::number(options.connections),
        u"-d"_s + QString::number(duration) + u's',
        u"--latency"_s,
        u"-H"_s,
        u"Host: "_s + host,
        u"http://127.0.0.1:"_s + QString::number(port) + u'/',
    };
    // wrk stops itself after the duration; the time-out only guards against a hung one.
    const ProcessResult result = co_await ProcessRunner::runAsync(
        options.wrkPath, arguments, {}, {}, double(duration) + 30.0, 1024 * 1024);
    if (result.exitCode != 0)
        fail(u"wrk failed (%1): "_s.arg(result.exitCode)
             + QString(result.stdErr + result.stdOut).trimmed());
    co_return parse(result.stdOut);
}

void expectPage(quint16 port, const QString &host, const QString &body)
{
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, port);
    if (!socket.waitForConnected(5000))
        fail(u"nothing answers on 127.0.0.1:%1: "_s.arg(port) + socket.errorString());
    socket.write("GET / HTTP/1.0\r\nHost: " + host.toLatin1() + "\r\n\r\n");
    QByteArray answer;
    // An HTTP/1.0 server closes the connection after its answer, which ends this loop; one that
    // keeps it open costs a wait of five seconds.
    while (answer.size() < 64 * 1024 && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    answer += socket.readAll();
    const qsizetype split = answer.indexOf("\r\n\r\n");
    const QByteArray status = answer.left(answer.indexOf("\r\n"));
    const QByteArray content = split < 0 ? QByteArray() : answer.mid(split + 4);
    if (!status.contains(" 200 ") || content != body.toUtf8()) {
        // All values are filled in by one arg call, so a percent sign in the page is not taken for
        // a place marker.
        fail(u"http://%1:%2/ answered %3 with %4 instead of 200 with %5"_s.arg(
            host, QString::number(port), QString::fromUtf8(status),
            QString::fromUtf8(content.left(200)).trimmed(), body));
    }
}

} // namespace LoadRun
