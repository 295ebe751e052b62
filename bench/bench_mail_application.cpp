// SPDX-License-Identifier: GPL-3.0-or-later
// The phases of bench_mail in the running application: 1 and 2, messages sent to its catcher
// beside the same to smtp-sink, and the first half of 6, its stored mail listed in its Mailbox.
#include "mailbench.h"

#include "core/appconfig.h"
#include "core/configstore.h"
#include "platform/userdefaults.h"
#include "runningapp.h"
#include "storedmail.h"
#include "syncedsink.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

namespace MailBench {

namespace {

// Postfix's smtp-sink, which takes mail and keeps none of it: the anchor of the ingest figures.
class Sink
{
public:
    Sink()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("smtp-sink"));
        if (program.isEmpty())
            return;
        const quint16 port = freeLoopbackPort();
        QStringList arguments;
        if (::geteuid() == 0)
            arguments << QStringLiteral("-u") << QStringLiteral("nobody");
        arguments << QStringLiteral("127.0.0.1:%1").arg(port) << QStringLiteral("256");
        m_process.start(program, arguments);
        if (!m_process.waitForStarted())
            return;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (!answers(port)) {
            if (Clock::now() > deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_port = port;
    }
    ~Sink()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    // 0 when smtp-sink is not installed (Debian's postfix package) or did not start.
    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

struct Ingest
{
    int accepted = 0;
    double seconds = 0; // from the first send to the last "250"
    std::vector<double> waitsMs; // per message, from its MAIL to its "250"
    std::vector<double> dotWaitsMs; // per message, from its final "." to its "250"
    double rate() const { return seconds > 0 ? accepted / seconds : 0; }
};

// Sends `perClient` messages from each of `clients` connections at once to the server at
// `port`, as an SMTP client does: the greeting, EHLO (whose reply may run over several lines),
// then MAIL, RCPT, DATA and the message for each, waiting for every reply. The messages are made
// before the clock starts: the clients share the cores with the server they measure.
Ingest ingest(quint16 port, int clients, int perClient, const StoredMail::TextMessages &messages)
{
    Ingest result;
    std::mutex lock;
    std::atomic<int> accepted {0};
    std::vector<std::vector<StoredMail::TextMessages::Parts>> heads
        = made(messages, clients, perClient);
    const Clock::time_point start = Clock::now();
    Clock::time_point lastAccepted = start;
    std::vector<std::thread> threads;
    for (int n = 0; n < clients; ++n) {
        threads.emplace_back([&, n, parts = std::move(heads[std::size_t(n)])] {
            SmtpTestClient client;
            std::vector<double> mine;
            std::vector<double> mineFromDot;
            Clock::time_point last = start;
            if (client.connectTo(port) && client.readReply(replyWaitMs).startsWith("220")
                && client.send("EHLO bench\r\n")) {
                QByteArray line = client.readReply(replyWaitMs);
                while (line.startsWith("250-"))
                    line = client.readReply(replyWaitMs);
                if (line.startsWith("250"))
                    last = sendTimed(
                        client, parts,
                        [](const QByteArray &reply) { return reply.startsWith("250"); }, mine,
                        accepted, last, &mineFromDot);
                client.send("QUIT\r\n");
            }
            std::lock_guard guard(lock);
            result.waitsMs.insert(result.waitsMs.end(), mine.begin(), mine.end());
            result.dotWaitsMs.insert(result.dotWaitsMs.end(), mineFromDot.begin(),
                                     mineFromDot.end());
            lastAccepted = std::max(lastAccepted, last);
        });
    }
    for (std::thread &t : threads)
        t.join();
    result.accepted = accepted;
    result.seconds = seconds(lastAccepted - start);
    return result;
}

// The highest resident memory of a process while it is watched, sampled every few milliseconds.
class ResidentPeak
{
public:
    explicit ResidentPeak(const RunningApp &app)
        : m_thread([this, &app] {
            while (!m_done) {
                m_peak = std::max(m_peak.load(), app.residentKiB());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    { }
    ~ResidentPeak() { stop(); }
    qint64 stop()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_done {false};
    std::atomic<qint64> m_peak {0};
    std::thread m_thread;
};

} // namespace

// Phases 1 and 2 through the application's own catcher: the application runs under the test
// mode (its data in a folder of its own, its local services started after the first frame) and
// takes the mail at its default port, its Mailbox shown, as a developer watching mail arrive
// has it. Each round sends 4,000 messages of 5 KB from 20 clients,
// then 200 of 1 MB from 20 clients, each followed by the same to smtp-sink and to the synced
// sink, so that whatever else the machine does weighs on all alike. A "250" from the
// application means the message is on the disk, as it does from the synced sink; smtp-sink
// keeps nothing.
void ingestThroughTheApplication()
{
    constexpr int rounds = 3;
    constexpr int clients = 20;
    struct Size
    {
        const char *name;
        qsizetype bytes;
        int perClient;
    };
    const Size sizes[] = {{"5 KB", 5 * 1024, 200}, {"1 MB", 1000 * 1000, 10}};
    RunningApp app(application);
    if (!app.problem().isEmpty()) {
        std::printf("1-2. not measured: %s\n", qPrintable(app.problem()));
        return;
    }
    const auto port = quint16(AppConfig().mailSmtpPort);
    if (answers(port)) {
        std::printf("1-2. not measured: port %u is taken before the application starts\n", port);
        return;
    }
    UserDefaults(app.settingsFile()).setValue(QStringLiteral("hasCompletedOnboarding"), true);
    if (!app.start({QStringLiteral("calvora://section?name=Mailbox")}, true)
        || !app.waitFor("painted", 30'000)) {
        std::printf("1-2. not measured: the application did not draw its first frame\n");
        return;
    }
    bool greeted = false;
    for (const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
         !greeted && Clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        SmtpTestClient probe;
        greeted = probe.connectTo(port) && probe.readReply(2000).startsWith("220 Calvora");
    }
    if (!greeted) {
        std::printf("1-2. not measured: the application's mail catcher did not answer on %u\n",
                    port);
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the rest of the stack settles
    const qint64 idleKiB = app.residentKiB();
    Sink sink;
    const QTemporaryDir syncedFolder;
    const SyncedSink synced(syncedFolder.path());
    struct Figures
    {
        std::vector<double> rates, sinkRates, p99, sinkP99, ratios;
        std::vector<double> syncedRates, syncedRatios, syncedDotMedians;
        std::vector<double> dotMedians, sinkDotMedians, longest, sinkLongest, loads;
        std::vector<double> peaksMB;
        int accepted = 0;
        int expected = 0;
    };
    Figures figures[2];
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 2; ++i) {
            const Size &size = sizes[i];
            const StoredMail::TextMessages messages(size.bytes);
            Figures &f = figures[i];
            f.loads.push_back(loadAverage());
            ResidentPeak peak(app);
            const Ingest mine = ingest(port, clients, size.perClient, messages);
            f.peaksMB.push_back(double(peak.stop()) * 1024 / 1e6);
            f.accepted += mine.accepted;
            f.expected += clients * size.perClient;
            f.rates.push_back(mine.rate());
            f.p99.push_back(percentile(mine.waitsMs, 0.99));
            f.dotMedians.push_back(median(mine.dotWaitsMs));
            f.longest.push_back(percentile(mine.waitsMs, 1));
            if (sink.port() != 0) {
                const Ingest theirs = ingest(sink.port(), clients, size.perClient, messages);
                f.sinkRates.push_back(theirs.rate());
                f.sinkP99.push_back(percentile(theirs.waitsMs, 0.99));
                f.sinkDotMedians.push_back(median(theirs.dotWaitsMs));
                f.sinkLongest.push_back(percentile(theirs.waitsMs, 1));
                f.ratios.push_back(mine.rate() / theirs.rate());
            }
            if (synced.port() != 0) {
                const Ingest least = ingest(synced.port(), clients, size.perClient, messages);
                f.syncedRates.push_back(least.rate());
                f.syncedDotMedians.push_back(median(least.dotWaitsMs));
                if (!f.sinkRates.empty())
                    f.syncedRatios.push_back(least.rate() / f.sinkRates.back());
            }
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const qint64 afterKiB = app.residentKiB();
    app.stop();

    for (int i = 0; i < 2; ++i) {
        const Size &size = sizes[i];
        const Figures &f = figures[i];
        std::printf("%d. %d x %s from %d clients to the running application, %d rounds "
                    "interleaved with smtp-sink\n",
                    i + 1, clients * size.perClient, size.name, clients, rounds);
        std::printf("   accepted             %d of %d (\"250\" once on the disk)\n", f.accepted,
                    f.expected);
        std::printf("   messages/s           median %.0f (%s)\n", median(f.rates),
                    listed(f.rates, "%.0f").constData());
        if (sink.port() != 0) {
            std::printf("   smtp-sink            median %.0f (%s)\n", median(f.sinkRates),
                        listed(f.sinkRates, "%.0f").constData());
            std::printf("   rate / smtp-sink's   median %.2fx (%s), target at least 1x\n",
                        median(f.ratios), listed(f.ratios, "%.2f").constData());
        } else {
            std::printf("   smtp-sink            not installed (Debian's postfix package)\n");
        }
        if (synced.port() != 0) {
            std::printf("   synced sink          median %.0f (%s)", median(f.syncedRates),
                        listed(f.syncedRates, "%.0f").constData());
            if (!f.syncedRatios.empty())
                std::printf(" = %.2fx smtp-sink's (%s)", median(f.syncedRatios),
                            listed(f.syncedRatios, "%.2f").constData());
            std::printf(", \".\" to \"250\" median %.2f ms (%s)\n", median(f.syncedDotMedians),
                        listed(f.syncedDotMedians, "%.2f").constData());
        }
        std::printf("   p99 wait for \"250\"   median %.1f ms (%s)", median(f.p99),
                    listed(f.p99, "%.1f").constData());
        if (sink.port() != 0)
            std::printf(", smtp-sink's %.1f ms (%s)", median(f.sinkP99),
                        listed(f.sinkP99, "%.1f").constData());
        std::printf("\n");
        std::printf("   \".\" to \"250\"         median %.2f ms (%s)", median(f.dotMedians),
                    listed(f.dotMedians, "%.2f").constData());
        if (sink.port() != 0)
            std::printf(", smtp-sink's %.2f ms (%s)", median(f.sinkDotMedians),
                        listed(f.sinkDotMedians, "%.2f").constData());
        std::printf("%s\n", i == 0 ? ", target at most 2 ms" : "");
        std::printf("   longest wait         %s ms", listed(f.longest, "%.0f").constData());
        if (sink.port() != 0)
            std::printf(", smtp-sink's %s ms", listed(f.sinkLongest, "%.0f").constData());
        std::printf("%s\n", i == 1 ? ", target under 1,000 ms" : "");
        std::printf("   load average         %s (at the start of each round)\n",
                    listed(f.loads, "%.1f").constData());
        std::printf("   peak RSS during      %s MB%s\n", listed(f.peaksMB, "%.0f").constData(),
                    i == 1 ? ", target under 120 MB" : "");
        if (i == 1) {
            std::printf("   RSS 3 s after        %.0f MB (before the first round: %.0f MB)\n",
                        double(afterKiB) * 1024 / 1e6, double(idleKiB) * 1024 / 1e6);
        }
    }
}

// Phase 6 in the application: a store of 500 messages of 1 MB in the data folder of a user's
// home, the application started with its Mailbox shown and its automatic start of the stack
// off; the time from its first frame to the stored mail listed, over several starts.
void storeListedInTheMailbox()
{
    constexpr int runs = 7;
    RunningApp app(application);
    if (!app.problem().isEmpty()) {
        std::printf("6. not measured in the application: %s\n", qPrintable(app.problem()));
        return;
    }
    ConfigStore config(app.dataFolder());
    AppConfig settings = config.config();
    settings.autoStart = false;
    config.setConfig(settings);
    // A started stack would change the real system outside the test mode.
    if (!config.save() || ConfigStore(app.dataFolder()).config().autoStart) {
        std::printf("6. not measured: cannot turn the automatic start off\n");
        return;
    }
    UserDefaults(app.settingsFile()).setValue(QStringLiteral("hasCompletedOnboarding"), true);
    if (!StoredMail::writeFile(config.dbPath(), 500, 1000 * 1000)) {
        std::printf("6. not measured: cannot write the mail store\n");
        return;
    }
    const qint64 size = QFileInfo(config.dbPath()).size();
    const QStringList mailbox {QStringLiteral("calvora://section?name=Mailbox")};
    std::vector<double> listedAfter;
    // The first start reads the file into the page cache and does the first-start work.
    for (int run = 0; run <= runs; ++run) {
        if (!app.start(mailbox, false))
            break;
        const std::optional<qint64> painted = app.waitFor("painted", 30'000);
        const std::optional<qint64> listedAt = app.waitFor("mail listed", 60'000);
        app.stop();
        if (!painted || !listedAt) {
            std::printf("6. the application did not list the stored mail\n");
            return;
        }
        if (run > 0)
            listedAfter.push_back(double(*listedAt - *painted) / 1000);
    }
    std::printf("6. a store of 500 messages, %.0f MB, in the running application\n",
                double(size) / 1e6);
    std::printf("   listed in the Mailbox after the first frame: median %.2f s (%s), "
                "target within 1.5 s\n",
                median(listedAfter), listed(listedAfter, "%.2f").constData());
    if (QFileInfo(config.dbPath()).size() != size)
        std::printf("   the mail store changed size while the application ran\n");
}

} // namespace MailBench
