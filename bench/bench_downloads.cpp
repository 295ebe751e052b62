// SPDX-License-Identifier: GPL-3.0-or-later
//
// The two hot paths of every install: the SHA-256 of a large archive (off the main thread)
// against sha256sum, and a large download from a loopback server against curl, with the number of
// progress updates the download published.

#include "core/processrunner.h"
#include "fixtureserver.h"
#include "provisioning/downloader.h"
#include "provisioning/filedigest.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;
// Size of one write in writeTestFile(). The file size is decimal and no multiple of it: 476 whole
// blocks make 499,122,176 bytes, and a last one of 877,824 completes the 500,000,000.
constexpr qint64 mebibyte = 1024 * 1024;
constexpr qint64 fileSize = 500 * 1000 * 1000;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Rate for one pass over the whole file, in decimal megabytes: 0.25 s gives 500 / 0.25 = 2,000
// MB/s.
double megabytesPerSecond(double seconds)
{
    return double(fileSize) / 1e6 / seconds;
}

// Fills the file block by block, so memory use stays at one block. False when the file cannot be
// opened or a write comes up short.
bool writeTestFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(mebibyte, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, so figures from different runs compare.
    QRandomGenerator generator(1);
    for (qint64 written = 0; written < fileSize;) {
        // fillRange() counts in 32-bit words, hence the division by 4. Each pass draws new bytes,
        // so no block is a copy of the one before.
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), mebibyte / 4);
        const qint64 size = qMin(mebibyte, fileSize - written);
        if (file.write(block.constData(), size) != size)
            return false;
        written += size;
    }
    return true;
}

// The best of three runs of a command, in seconds; negative when it failed.
double timeCommand(const QString &program, const QStringList &arguments)
{
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        // The measured time includes starting the process and waiting for its end, not just its
        // work.
        const ProcessResult result = ProcessRunner::run(program, arguments, {}, {}, 600);
        const double seconds = secondsSince(start);
        // One failed run discards the whole measurement, the successful runs before it included.
        if (result.exitCode != 0)
            return -1;
        if (best < 0 || seconds < best)
            best = seconds;
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString source = dir.filePath(u"source.bin"_s);
    std::printf("writing a %lld MB file...\n", fileSize / 1000 / 1000);
    if (!dir.isValid() || !writeTestFile(source)) {
        std::fprintf(stderr, "cannot write the test file\n");
        return 1;
    }

    // SHA-256, page cache warm for both.
    const double reference = timeCommand(u"/usr/bin/sha256sum"_s, {source});
    double ours = -1;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        // waitFor() turns an event loop until the coroutine is done, so the time covers the
        // hand-over to the other thread and back.
        const std::optional<QString> digest = QCoro::waitFor(FileDigest::sha256OfFileAsync(source));
        const double seconds = secondsSince(start);
        if (!digest)
            return 1;
        if (ours < 0 || seconds < ours)
            ours = seconds;
    }
    // A ratio of times, so lower is better: 0.44 s against 0.40 s is 1.10, within the target.
    std::printf("sha256: FileDigest %.0f MB/s, sha256sum %.0f MB/s, time ratio %.2f (target <= "
                "1.15)\n",
                megabytesPerSecond(ours), megabytesPerSecond(reference), ours / reference);

    // Download from the loopback fixture server.
    FixtureServer server;
    if (!server.start())
        return 1;
    server.serveFile(u"/big.bin"_s, source);
    const QString url = server.url(u"/big.bin"_s).toString();
    const QString curlTarget = dir.filePath(u"curl.bin"_s);
    // Writing to /dev/null leaves the disk out of the figure; the run after it, to a file, adds
    // it.
    const double curlNull
        = timeCommand(u"/usr/bin/curl"_s, {u"-sS"_s, u"-o"_s, u"/dev/null"_s, url});
    const double curlFile = timeCommand(u"/usr/bin/curl"_s, {u"-sS"_s, u"-o"_s, curlTarget, url});
    QFile::remove(curlTarget);

    Downloader downloader;
    // Best of three downloads to `target`, in seconds, or -1 as soon as one fails. `updates` is
    // set along with the best time, so the count printed belongs to the run whose time is printed.
    const auto timeDownload = [&](const QString &target, int &updates) -> double {
        double best = -1;
        for (int run = 0; run < 3; ++run) {
            int published = 0;
            bool failed = false;
            // The coroutine uses the lambda's reference captures while it is suspended, so the
            // lambda and the locals of this run must outlive it. They do, as waitFor() returns
            // only once it has finished.
            auto task = [&]() -> QCoro::Task<> {
                try {
                    co_await downloader.download(server.url(u"/big.bin"_s), target,
                                                 NoTotalPolicy::silent,
                                                 [&](double, const QString &) { ++published; });
                } catch (const DownloadError &error) {
                    std::fprintf(stderr, "download failed: %s\n", error.what());
                    failed = true;
                }
            };
            const auto start = Clock::now();
            QCoro::waitFor(task());
            const double seconds = secondsSince(start);
            // Only a regular file has a size to compare; /dev/null is none, so there the flag
            // alone decides.
            if (failed || (QFileInfo(target).isFile() && QFileInfo(target).size() != fileSize))
                return -1;
            if (best < 0 || seconds < best) {
                best = seconds;
                updates = published;
            }
            // The check keeps /dev/null from being deleted when the bench runs as root. Removing
            // the real file lets the next run start without it.
            if (QFileInfo(target).isFile())
                QFile::remove(target);
        }
        return best;
    };
    int nullUpdates = 0;
    int fileUpdates = 0;
    const double toNull = timeDownload(u"/dev/null"_s, nullUpdates);
    const double toFile = timeDownload(dir.filePath(u"download.bin"_s), fileUpdates);
    if (toNull < 0 || toFile < 0)
        return 1;
    // Both move the same bytes, so curl's time over ours is our rate over curl's: 0.40 s against
    // 0.50 s is 0.80, just on target.
    std::printf("download to /dev/null: Downloader %.0f MB/s (%d progress updates in %.2f s), "
                "curl %.0f MB/s, rate against curl %.2f (target >= 0.8)\n",
                megabytesPerSecond(toNull), nullUpdates, toNull, megabytesPerSecond(curlNull),
                curlNull / toNull);
    std::printf("download to a file: Downloader %.0f MB/s (%d progress updates in %.2f s), "
                "curl %.0f MB/s, rate against curl %.2f\n",
                megabytesPerSecond(toFile), fileUpdates, toFile, megabytesPerSecond(curlFile),
                curlFile / toFile);
    return 0;
}
