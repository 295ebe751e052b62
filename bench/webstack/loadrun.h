// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <QCoroTask>

class QCommandLineParser;

// One load run of wrk against a site on loopback, and the one-request check before it.
namespace LoadRun {

struct Options
{
    QString wrkPath;
    int threads = 2;
    int connections = 20;
    int seconds = 10;
};

struct Figures
{
    double requestsPerSecond = 0;
    qint64 requests = 0;
    QString latencyAverage;
    QString latencyP99;
    qint64 failedResponses = 0; // wrk's "Non-2xx or 3xx responses"
    QString socketErrors; // wrk's line, empty when there were none
};

// Adds --duration, --threads, --connections and --wrk (found on the PATH by default).
void addCommandLineOptions(QCommandLineParser &parser);
// The options the processed command line gives, at least one thread, one connection per thread
// and one second.
Options optionsFrom(const QCommandLineParser &parser);

// What wrk printed; throws std::runtime_error when it has no request rate.
Figures parse(const QString &output);

// Runs wrk for options.seconds (or `seconds` when given) with the Host header set, bounded by a
// time-out well past the run. Throws std::runtime_error when wrk fails or prints no figures.
QCoro::Task<Figures> run(Options options, quint16 port, QString host, int seconds = 0);

// One HTTP/1.0 request for "/"; throws std::runtime_error unless the answer is 200 with the
// expected body, so that a rate is never measured on error pages.
void expectPage(quint16 port, const QString &host, const QString &body);

} // namespace LoadRun
