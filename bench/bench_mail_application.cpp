// SPDX-License-Identifier: GPL-3.0-or-later
// The phases of bench_mail in the running application: 1 and 2, messages sent to its catcher
// beside the same to smtp-sink, and the first half of 6, its stored mail listed in its Mailbox.
#include "mailbench.h"

#include "baregroupcommit.h"
#include "core/appconfig.h"
#include "core/configstore.h"
#include "diskalone.h"
#include "mailboxtyping.h"
#include "platform/userdefaults.h"
#include "postfixqueue.h"
#include "runningapp.h"
#include "storedmail.h"
#include "syncedsink.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <deque>
#include <functional>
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
    qint64 pid() const { return m_process.processId(); }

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
// then MAIL, RCPT, DATA and the message for each, sent as `commands` says, reading every reply. The messages are made
// before the clock starts: the clients share the cores with the server they measure.
Ingest ingest(quint16 port, int clients, int perClient, const StoredMail::TextMessages &messages,
              Commands commands)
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
                        accepted, last, &mineFromDot, commands);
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

namespace {

// The processor time a process has used so far (all its threads), in seconds; 0 when it cannot
// be read.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The fields after the name, which stands in brackets and may hold blanks: state is the
    // first of them, user and system time the 12th and 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong())
        / double(::sysconf(_SC_CLK_TCK));
}

// Waits until the application has written nothing to the disk and nearly used no processor for
// a moment: what it does once a stream is over (room made in its mail file, records cut off)
// would otherwise fall in the next receiver's turn, which shares the disk and the processors
// with it. False when it is still busy after a long while.
bool waitUntilQuiet(qint64 pid)
{
    constexpr auto step = std::chrono::milliseconds(50);
    constexpr int steps = 6; // the moment: 300 ms
    constexpr double busyCpuSeconds = 0.02;
    struct Sample
    {
        qint64 written;
        double cpu;
    };
    std::deque<Sample> samples;
    for (const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
         Clock::now() < deadline; std::this_thread::sleep_for(step)) {
        samples.push_back({bytesWrittenToDisk(pid), processCpuSeconds(pid)});
        if (samples.size() <= steps)
            continue;
        samples.pop_front();
        if (samples.back().written == samples.front().written
            && samples.back().cpu - samples.front().cpu < busyCpuSeconds)
            return true;
    }
    return false;
}

// Switches the running application's main window to a section, as a calvora:// link handed to
// a second start does: through the socket the running instance listens on.
bool showSection(const RunningApp &app, const QString &section)
{
    QString root = app.dataFolder();
    root.chop(QStringLiteral("/home/.local/share").size());
    QLocalSocket socket;
    socket.connectToServer(root + QStringLiteral("/tmp/calvora-%1.sock").arg(::getuid()));
    if (!socket.waitForConnected(5000))
        return false;
    socket.write("calvora://section?name=" + section.toUtf8() + '\n');
    const bool written = socket.waitForBytesWritten(5000);
    socket.disconnectFromServer();
    // Taken and drawn once the main thread turned: a short wait, not a measured one.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return written;
}

// A new word typed into the running application's Mailbox search every half second, on a thread
// of its own, until stopped: each replaces the word before, as a user trying one word after
// another does.
class SearchTyped
{
public:
    explicit SearchTyped(const RunningApp &app)
        : m_thread([this, &app] {
            MailboxTyping typing(app);
            if (!typing.problem().isEmpty()) {
                m_problem = typing.problem();
                return;
            }
            static const char *const words[] = {"parcel", "order", "zebra", "shipping", "thank"};
            for (int w = 0; !m_done; ++w) {
                const Clock::time_point next = Clock::now() + std::chrono::milliseconds(500);
                while (!typing.text().isEmpty()) {
                    if (!typing.type('\b')) {
                        m_problem = QStringLiteral("a backspace was not taken");
                        return;
                    }
                }
                for (const char *key = words[w % 5]; *key; ++key) {
                    const std::optional<double> waited = typing.type(*key);
                    if (!waited) {
                        m_problem = QStringLiteral("a key typed was not shown within a minute");
                        return;
                    }
                    m_waits.push_back(*waited);
                }
                while (!m_done && Clock::now() < next)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        })
    { }
    ~SearchTyped() { stop(); }
    // The waits of the keys typed, in milliseconds.
    std::vector<double> stop()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_waits;
    }
    QString problem() const { return m_problem; }

private:
    std::atomic<bool> m_done {false};
    std::vector<double> m_waits;
    QString m_problem;
    std::thread m_thread;
};

// One receiver of the ingest figures, and what it did in each round at each size and with each
// way of sending the commands.
struct Receiver
{
    const char *name;
    quint16 port = 0;
    std::function<double()> cpuSeconds;
    struct Figures
    {
        std::vector<double> rates, dotMedians, p99, longest, cpuPerThousand;
        int accepted = 0;
        int sent = 0;
    };
    Figures figures[2][2]; // [size][Commands]
};

} // namespace

// Phases 1 and 2 through the application's own catcher: the application runs under the test
// mode (its data in a folder of its own, its local services started after the first frame) and
// takes the mail at its default port, its Mailbox shown, as a developer watching mail arrive
// has it. Each round sends 4,000 messages of 5 KB from 20 clients, then 200 of 1 MB from 20
// clients, each size with the commands pipelined and then with each reply awaited, to the
// application, to it while a word is typed into its Mailbox's search every half second, to it
// with its Mailbox closed (another section shown), and to each anchor, so that whatever else
// the machine does weighs on all alike; each turn starts once the application has gone quiet
// after the turn before (waitUntilQuiet()). A "250" from the application means the message is on
// the disk, as it does from the group-commit anchors, the synced sink and Postfix with its queue
// synced; smtp-sink keeps nothing. The bare group commit is the anchor of the targets: the
// least such a receiver can do. With `ingestBrief`, only the application with its Mailbox shown
// and that anchor are measured.
// Each figure's clock starts at the client: a message's wait from its MAIL (or from its final
// ".") to its "250", a round's rate from the first client's first send to the last "250".
void ingestThroughTheApplication()
{
    const int rounds = ingestRounds;
    constexpr int clients = 20;
    struct Size
    {
        const char *name;
        qsizetype bytes;
        int perClient;
    };
    const Size sizes[] = {{"5 KB", 5 * 1024, 200}, {"1 MB", 1000 * 1000, 10}};
    const Commands modes[] = {Commands::pipelined, Commands::eachAwaited};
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
    std::optional<Sink> sink;
    std::optional<PostfixQueue> postfix;
    const QTemporaryDir anchorFolder;
    const BareGroupCommit bare(anchorFolder.path());
    std::optional<SyncedSink> groupCommit;
    std::optional<SyncedSink> synced;
    if (!ingestBrief) {
        sink.emplace();
        postfix.emplace();
        groupCommit.emplace(anchorFolder.path(), SyncedSink::Design::groupCommit);
        synced.emplace(anchorFolder.path(), SyncedSink::Design::synced);
    }
    const auto appCpu = [&app] {
        return processCpuSeconds(app.pid());
    };
    enum { shown, searched, closed, bared, grouped, syncing, queued, sinking };
    std::vector<Receiver> receivers {
        {"application", port, appCpu, {}},
        {"application, search typed into", ingestBrief ? quint16(0) : port, appCpu, {}},
        {"application, Mailbox closed", ingestBrief ? quint16(0) : port, appCpu, {}},
        {"bare group commit", bare.port(), [&] { return bare.cpuSeconds(); }, {}},
        {"group commit, parsing", groupCommit ? groupCommit->port() : quint16(0),
         [&] { return groupCommit->cpuSeconds(); }, {}},
        {"synced sink", synced ? synced->port() : quint16(0),
         [&] { return synced->cpuSeconds(); }, {}},
        {"Postfix, queue synced", postfix ? postfix->port() : quint16(0),
         [&] { return postfix->cpuSeconds(); }, {}},
        {"smtp-sink", sink ? sink->port() : quint16(0),
         [&] { return processCpuSeconds(sink->pid()); }, {}},
    };
    std::vector<double> loads[2];
    std::vector<double> peaksMB[2][2][2]; // [size][Commands]: of the application shown, searched
    std::vector<double> typedKeysMs[2];
    QString typingProblem;
    const auto ratio = [](double mine, double theirs) { return theirs > 0 ? mine / theirs : 0; };
    std::printf("1-2. %d rounds; in each, per size and way of sending: the application with its "
                "Mailbox shown beside the bare group commit\n",
                rounds);
    // The disk alone, beside the large messages: the bare group commit overwrites blocks it wrote
    // before it started, where a store that keeps its mail writes blocks new to its file.
    constexpr qsizetype diskWriteBytes = 8 * 1024 * 1024;
    constexpr int diskWrites = 24;
    std::vector<DiskAlone> disk;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 2; ++i) {
            const Size &size = sizes[i];
            const StoredMail::TextMessages messages(size.bytes);
            if (i == 1) {
                waitUntilQuiet(app.pid());
                disk.push_back(measureDiskAlone(anchorFolder.path(), diskWriteBytes, diskWrites));
                std::printf(
                    "   round %d, the disk alone, %d synced writes of 8 MiB: %.0f MB/s over "
                    "blocks written before, %.0f at the file's end (%.2fx), %.0f into room "
                    "made at its start (%.2fx)\n",
                    round + 1, diskWrites, disk.back().overwritten, disk.back().appended,
                    ratio(disk.back().appended, disk.back().overwritten), disk.back().inFront,
                    ratio(disk.back().inFront, disk.back().overwritten));
            }
            for (const Commands commands : modes) {
                const int c = int(commands);
                const double load = loadAverage();
                loads[i].push_back(load);
                for (std::size_t r = 0; r < receivers.size(); ++r) {
                    Receiver &receiver = receivers[r];
                    if (receiver.port == 0)
                        continue;
                    if (r == closed && !showSection(app, QStringLiteral("Sites")))
                        continue;
                    if (!waitUntilQuiet(app.pid()))
                        std::printf("   the application was still busy before the turn of %s\n",
                                    receiver.name);
                    std::optional<ResidentPeak> peak;
                    if (r == shown || r == searched)
                        peak.emplace(app);
                    // The mail arrives while its developer searches it, a new word every half
                    // second.
                    std::optional<SearchTyped> typed;
                    if (r == searched)
                        typed.emplace(app);
                    const double cpuBefore = receiver.cpuSeconds();
                    const Ingest taken
                        = ingest(receiver.port, clients, size.perClient, messages, commands);
                    const double cpu = receiver.cpuSeconds() - cpuBefore;
                    if (peak)
                        peaksMB[i][c][r == searched].push_back(double(peak->stop()) * 1024 / 1e6);
                    if (typed) {
                        const std::vector<double> waits = typed->stop();
                        typedKeysMs[i].insert(typedKeysMs[i].end(), waits.begin(), waits.end());
                        if (!typed->problem().isEmpty())
                            typingProblem = typed->problem();
                    }
                    if (r == closed)
                        showSection(app, QStringLiteral("Mailbox"));
                    Receiver::Figures &f = receiver.figures[i][c];
                    f.accepted += taken.accepted;
                    f.sent += clients * size.perClient;
                    f.rates.push_back(taken.rate());
                    f.dotMedians.push_back(median(taken.dotWaitsMs));
                    f.p99.push_back(percentile(taken.waitsMs, 0.99));
                    f.longest.push_back(percentile(taken.waitsMs, 1));
                    f.cpuPerThousand.push_back(taken.accepted > 0 ? cpu * 1000 / taken.accepted
                                                                  : 0);
                }
                // The round's figures at once: a run cut short keeps those it has.
                const Receiver::Figures &mine = receivers[shown].figures[i][c];
                const Receiver::Figures &anchor = receivers[bared].figures[i][c];
                std::printf("   round %d, %s, %s, load %.1f: application %.0f msg/s, anchor %.0f "
                            "(ratio %.2f); \".\" to \"250\" p50 %.2f ms, anchor %.2f (%.2fx); "
                            "CPU-s per 1,000 %.2f, anchor %.2f (%.2fx); longest wait %.0f ms; "
                            "peak RSS %.0f MB\n",
                            round + 1, size.name, nameOf(commands), load, mine.rates.back(),
                            anchor.rates.back(), ratio(mine.rates.back(), anchor.rates.back()),
                            mine.dotMedians.back(), anchor.dotMedians.back(),
                            ratio(mine.dotMedians.back(), anchor.dotMedians.back()),
                            mine.cpuPerThousand.back(), anchor.cpuPerThousand.back(),
                            ratio(mine.cpuPerThousand.back(), anchor.cpuPerThousand.back()),
                            mine.longest.back(), peaksMB[i][c][0].back());
                std::fflush(stdout);
            }
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const qint64 afterKiB = app.residentKiB();
    app.stop();

    // The ratios of the application's figures to an anchor's, round by round.
    const auto ratios = [](const std::vector<double> &mine, const std::vector<double> &theirs) {
        std::vector<double> result;
        for (std::size_t r = 0; r < std::min(mine.size(), theirs.size()); ++r) {
            if (theirs[r] > 0)
                result.push_back(mine[r] / theirs[r]);
        }
        return result;
    };
    const Receiver &mine = receivers[shown];
    for (int i = 0; i < 2; ++i) {
        const Size &size = sizes[i];
        for (const Commands commands : modes) {
            const int c = int(commands);
            std::printf("%d. %d x %s from %d clients, %s, %d rounds, each receiver in turn in "
                        "each round\n",
                        i + 1, clients * size.perClient, size.name, clients, nameOf(commands),
                        rounds);
            std::vector<double> roundLoads;
            for (std::size_t at = std::size_t(c); at < loads[i].size(); at += 2)
                roundLoads.push_back(loads[i][at]);
            std::printf("   load average %s (at the start of each round)\n",
                        listed(roundLoads, "%.1f").constData());
            std::printf("   %-31s %-24s %-22s %-10s %-12s %s\n", "", "messages/s (rounds)",
                        "\".\" to \"250\" median ms", "p99 ms", "longest ms", "CPU-s per 1,000");
            for (const Receiver &receiver : receivers) {
                const Receiver::Figures &f = receiver.figures[i][c];
                if (receiver.port == 0 || f.rates.empty()) {
                    if (!ingestBrief)
                        std::printf("   %-31s not measured%s\n", receiver.name,
                                    receiver.port == 0 ? " (not installed or did not start)"
                                                       : "");
                    continue;
                }
                std::printf("   %-31s %-6.0f (%-15s) %-6.2f (%-13s) %-10.1f %-12s %.2f (%s)\n",
                            receiver.name, median(f.rates), listed(f.rates, "%.0f").constData(),
                            median(f.dotMedians), listed(f.dotMedians, "%.2f").constData(),
                            median(f.p99), listed(f.longest, "%.0f").constData(),
                            median(f.cpuPerThousand), listed(f.cpuPerThousand, "%.2f").constData());
                if (f.accepted != f.sent)
                    std::printf("   %-31s accepted %d of %d\n", "", f.accepted, f.sent);
            }
            const auto compare = [&](const char *what, const std::vector<double> &values,
                                     const char *target) {
                if (values.empty())
                    return;
                std::printf("   %-48s median %.2fx (%s), target %s\n", what, median(values),
                            listed(values, "%.2f").constData(), target);
            };
            const Receiver::Figures &own = mine.figures[i][c];
            const Receiver::Figures &anchor = receivers[bared].figures[i][c];
            compare("application's rate / bare group commit's", ratios(own.rates, anchor.rates),
                    "at least 0.9x");
            compare("\".\" to \"250\": application's / bare group commit's",
                    ratios(own.dotMedians, anchor.dotMedians), "at most 1.5x");
            compare("CPU per message: application's / bare group commit's",
                    ratios(own.cpuPerThousand, anchor.cpuPerThousand), "at most 1.5x");
            compare("application's rate / parsing group commit's",
                    ratios(own.rates, receivers[grouped].figures[i][c].rates), "(for reference)");
            compare("application's rate / Postfix's",
                    ratios(own.rates, receivers[queued].figures[i][c].rates), "at least 1x");
            compare("application's rate / smtp-sink's",
                    ratios(own.rates, receivers[sinking].figures[i][c].rates), "(keeps nothing)");
            compare("CPU per message: Mailbox shown / closed",
                    ratios(own.cpuPerThousand, receivers[closed].figures[i][c].cpuPerThousand),
                    "at most 1.3x");
            std::printf("   longest wait for a \"250\" from the application: %s ms, target under "
                        "1,000 ms\n",
                        listed(own.longest, "%.0f").constData());
            const QByteArray searchedPeaks = ingestBrief
                ? QByteArray()
                : ", " + listed(peaksMB[i][c][1], "%.0f") + " MB with its search typed into";
            std::printf("   application's peak RSS during: %s MB with its Mailbox shown%s%s\n",
                        listed(peaksMB[i][c][0], "%.0f").constData(), searchedPeaks.constData(),
                        i == 1 ? ", target under 120 MB" : "");
        }
        if (i == 1 && !disk.empty()) {
            std::vector<double> overwritten, appended, inFront;
            for (const DiskAlone &rates : disk) {
                overwritten.push_back(rates.overwritten);
                appended.push_back(rates.appended);
                inFront.push_back(rates.inFront);
            }
            std::printf("   the disk alone, %d synced writes of 8 MiB, MB/s: over blocks written "
                        "before %.0f (%s), at a file's end %.0f (%s), into room made at its "
                        "start %.0f (%s); new blocks / written ones, what the disk leaves a store "
                        "that keeps its mail: median %.2fx at the end, %.2fx at the start\n",
                        diskWrites, median(overwritten), listed(overwritten, "%.0f").constData(),
                        median(appended), listed(appended, "%.0f").constData(), median(inFront),
                        listed(inFront, "%.0f").constData(), median(ratios(appended, overwritten)),
                        median(ratios(inFront, overwritten)));
        }
        if (ingestBrief)
            continue;
        if (!typingProblem.isEmpty())
            std::printf("   the search was not typed into: %s\n", qPrintable(typingProblem));
        else
            std::printf("   keys typed into the search meanwhile: %zu, shown in the field after "
                        "median %.1f ms, p90 %.1f ms, longest %.1f ms\n",
                        typedKeysMs[i].size(), median(typedKeysMs[i]),
                        percentile(typedKeysMs[i], 0.9), percentile(typedKeysMs[i], 1));
    }
    std::printf("   application's RSS 3 s after: %.0f MB (before the first round: %.0f MB)\n",
                double(afterKiB) * 1024 / 1e6, double(idleKiB) * 1024 / 1e6);
}

bool startsWithoutItsStack(const RunningApp &app, ConfigStore &config)
{
    AppConfig settings = config.config();
    settings.autoStart = false;
    config.setConfig(settings);
    // A started stack would change the real system outside the test mode.
    if (!config.save() || ConfigStore(app.dataFolder()).config().autoStart)
        return false;
    UserDefaults(app.settingsFile()).setValue(QStringLiteral("hasCompletedOnboarding"), true);
    return true;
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
    if (!startsWithoutItsStack(app, config)) {
        std::printf("6. not measured: cannot turn the automatic start off\n");
        return;
    }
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
