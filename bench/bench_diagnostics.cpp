// SPDX-License-Identifier: GPL-3.0-or-later
// The support bundle's redaction over 20 full log tails against sed -E with the same patterns,
// `calvora test` over all its suites, and the updater's digest and signature of a 200 MB
// archive against sha256sum.
#include "diagnostics/redaction.h"
#include "provisioning/filedigest.h"
#include "updates/updateinstaller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// Reads the running timer without stopping it, so one timer can be read more than once;
// 1,500,000,000 ns gives 1.5. The timer must have been started.
double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// The figure covers starting the process as well as its work, and the caller blocks until the
// process ends. Standard output goes to the null device, so passing it through a pipe costs
// nothing.
double runSeconds(const QString &program, const QStringList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // -1 waits without a limit; the default of 30 seconds would cut a longer run short and give a
    // wrong time.
    process.waitForFinished(-1);
    return seconds(timer);
}

} // namespace

// Each part prepares its input before the clock starts, then prints its own time next to that of
// the command-line program it is compared with. The parts run one after another, so they don't
// compete for the processor.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Holds the log, the link, the archive and the keys, and deletes them all when main returns.
    QTemporaryDir dir;

    // 20 tails of 250,000 bytes of access-log and debug-log lines with secrets in them.
    QByteArray tail;
    // Size ends the loop, not a count. Each turn adds two lines, and i makes their query and
    // password differ from those of the turn before.
    for (int i = 0; tail.size() < 250'000; ++i) {
        tail += "127.0.0.1 - - [21/Aug/2026:12:00:00 +0000] \"GET /search?q=" + QByteArray::number(i)
            + " HTTP/1.1\" 200 512\n[2026-08-21 12:00:00] DB_PASSWORD=secret" + QByteArray::number(i)
            + " redis://u:p@127.0.0.1 Authorization: Bearer abc\n";
    }
    // The last turn overshoots; the cut makes the tail exactly the size printed below, even if it
    // ends inside a line.
    tail.truncate(250'000);
    const QString text = QString::fromUtf8(tail);
    // Built once, before the timer starts, so the figures hold only the work of apply().
    const Redaction redaction(QStringLiteral("/home/tester"), QStringLiteral("tester"),
                              QStringLiteral("workstation.example"));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 20; ++i)
        redaction.apply(text);
    std::printf("redact 20 x 250000 bytes: %.3f s\n", seconds(timer));

    // One line of about 245,000 characters of each shape against a quarter of it: linear work
    // takes four times as long, work that reads the rest of the line again for each match
    // sixteen times. The best of three runs of each.
    const std::pair<const char *, QString> shapes[] = {
        {"json members", u"\"user_%1\":\"name %1\",\"remember_token\":\"tok%1\",\"n%1\":[1,2],"_s},
        {"assignments", u"key%1=value%1 password=pw%1, (a) [b] "_s},
        {"statements", u"insert into `users` (`name`, `password`) values ('n%1', 'p%1'); select * from `sessions` where `id` = s%1 and x = 'y'; "_s},
        {"programs and calls", u"mysql -u root shop; env('DB_PASSWORD', 'x%1') mysqli_connect('a', 'b', 'c%1') openssl passwd p%1 | "_s},
        {"cells and columns", u"| DB_PASSWORD | v%1 |  token  \"t%1\" <td>key</td><td>k%1</td> ... "_s},
        {"spelt lines", u"\\n  password: |\\n    p%1\\n[\"secret\"]=>\\n  string(3) \"s%1\"\\n"_s},
        {"words", u"the quick brown fox %1 jumps over the lazy dog; "_s},
        {"encoded blob", u"eyJpdiI6Ik%1xZz09Iiwid-mFsdWUiOi.JtZW_1vcnki%1-"_s},
        {"names and values without blanks", u"name%1:value%1,"_s},
        {"long path", u"/segment%1abcdefghijklmnopqrstu"_s},
    };
    for (const auto &[shape, unit] : shapes) {
        // The init-capture is needed because a structured binding can't be captured by its plain
        // name before C++20.
        const auto line = [&unit = unit](qsizetype size) {
            QString built;
            // Only whole units are added, so the line exceeds size by less than one unit. arg()
            // replaces every %1 of the unit with the same number.
            for (int i = 0; built.size() < size; ++i)
                built += unit.arg(i);
            return built;
        };
        // The fastest run is the one least disturbed by other load; 1e9 seconds is merely a start
        // value that any real run beats.
        const auto best = [&redaction](const QString &longLine) {
            double fastest = 1e9;
            for (int run = 0; run < 3; ++run) {
                QElapsedTimer clock;
                clock.start();
                redaction.apply(longLine);
                fastest = std::min(fastest, seconds(clock));
            }
            return fastest;
        };
        // 61,250 x 4 = 245,000, which is what makes a ratio near 4 mean linear work. Both lines
        // are built before best() starts its clock.
        const double quarter = best(line(61'250));
        const double whole = best(line(245'000));
        std::printf("one long line, %-32s %7.1f ms (a quarter: %6.1f ms, ratio %.1f)\n", shape,
                    whole * 1e3, quarter * 1e3, whole / std::max(quarter, 1e-6));
    }

    const QString all = dir.filePath(QStringLiteral("all.log"));
    QFile out(all);
    out.open(QIODevice::WriteOnly);
    // Twenty copies make 5,000,000 bytes, the same amount the redaction loop above worked through.
    for (int i = 0; i < 20; ++i)
        out.write(tail);
    // Closing flushes what is still buffered; sed would otherwise read a shorter file.
    out.close();
    const QStringList sed = {
        QStringLiteral("-E"),
        QStringLiteral("-e"), QStringLiteral("s#/home/tester#~#g"),
        QStringLiteral("-e"), QStringLiteral("s#^([[:space:]]*(app_key|app-key|secret_key|jwt_secret|encryption_key)[[:space:]]*[:=][[:space:]]*)[^,;]+#\\1[REDACTED_APP_KEY]#I"),
        QStringLiteral("-e"), QStringLiteral("s#^([[:space:]]*(password|passwd|secret|token|api[_-]?key|authorization)[[:space:]]*[:=][[:space:]]*)[^,;]+#\\1[REDACTED]#I"),
        QStringLiteral("-e"), QStringLiteral("s#base64:[A-Za-z0-9+/=]{40,}#base64:[REDACTED_KEY]#Ig"),
        QStringLiteral("-e"), QStringLiteral("s#(\"(password|passwd|secret|token|api[_-]?key|authorization|app_key)\"[[:space:]]*:[[:space:]]*)\"[^\"]*\"#\\1\"[REDACTED]\"#Ig"),
        QStringLiteral("-e"), QStringLiteral("s#(bearer[[:space:]]+)[^[:space:]\"]+#\\1[REDACTED]#Ig"),
        QStringLiteral("-e"), QStringLiteral("s#(mysql|postgres|postgresql|redis)://[^@[:space:]]+@#\\1://[REDACTED]@#Ig"),
        QStringLiteral("-e"), QStringLiteral("s#\\?[^[:space:]\"]*#?[REDACTED_QUERY]#g"),
        all};
    // Includes sed's start and its reading of the file, while the redaction above worked on text
    // already in memory.
    std::printf("sed -E, same patterns:    %.3f s\n", runSeconds(QStringLiteral("sed"), sed));

    // calvora test, every suite.
    const QString calvora = QStringLiteral(CALVORA_EXECUTABLE);
    // Through the link the program is started under the name calvora, whatever the built file is
    // called.
    const QString link = dir.filePath(QStringLiteral("calvora"));
    QFile::link(calvora, link);
    std::printf("calvora test (all suites): %.3f s\n", runSeconds(link, {QStringLiteral("test")}));
    // The sum of five runs made one after another, each on an in-memory database with a trivial
    // query, so it is nearly all process start-up.
    std::printf("five sqlite3 runs alone:   %.3f s\n", [&] {
        double total = 0;
        for (int i = 0; i < 5; ++i)
            total += runSeconds(QStringLiteral("/usr/bin/sqlite3"),
                                {QStringLiteral(":memory:"), QStringLiteral("SELECT 1;")});
        return total;
    }());

    // A 200 MB archive: digest and signature against sha256sum.
    const QString archive = dir.filePath(QStringLiteral("big.zip"));
    QFile big(archive);
    big.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, 'x');
    for (int i = 0; i < 200; ++i) {
        // Earlier changes stay in the block, so the third one begins with bytes 0, 1, 2 and no two
        // blocks of the archive are equal.
        block[i] = char(i);
        big.write(block);
    }
    // The digest, sha256sum and openssl all open the archive by its path, so every byte has to be
    // written out first.
    big.close();
    timer.restart();
    FileDigest::sha256OfFile(archive);
    std::printf("SHA-256 of 200 MB:         %.3f s\n", seconds(timer));
    std::printf("sha256sum of 200 MB:       %.3f s\n", runSeconds(QStringLiteral("sha256sum"), {archive}));
    // The three openssl calls must keep this order, as each needs a file from before: private key,
    // public key from it, signature made with it. execute() waits for each to end, and none of
    // them is timed.
    QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                                                  QStringLiteral("-out"), dir.filePath(QStringLiteral("k.pem"))});
    QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-in"), dir.filePath(QStringLiteral("k.pem")),
                                                  QStringLiteral("-pubout"), QStringLiteral("-out"), dir.filePath(QStringLiteral("k.pub"))});
    // -rawin hands openssl the archive itself rather than a digest made beforehand; Ed25519 signs
    // the whole message.
    QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"), QStringLiteral("-inkey"),
                                                  dir.filePath(QStringLiteral("k.pem")), QStringLiteral("-in"), archive,
                                                  QStringLiteral("-out"), dir.filePath(QStringLiteral("sig"))});
    QFile key(dir.filePath(QStringLiteral("k.pub")));
    key.open(QIODevice::ReadOnly);
    QFile sig(dir.filePath(QStringLiteral("sig")));
    sig.open(QIODevice::ReadOnly);
    timer.restart();
    // The signature comes before the public key in the arguments. Reading these two small files
    // falls within the measured time.
    const bool valid = UpdateInstaller::verifySignature(archive, sig.readAll(), key.readAll());
    // The verdict stands beside the time because the figure only counts as the cost of a
    // successful check when it says valid.
    std::printf("Ed25519 check of 200 MB:   %.3f s (%s)\n", seconds(timer), valid ? "valid" : "INVALID");
    return 0;
}
