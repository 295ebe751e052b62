// SPDX-License-Identifier: GPL-3.0-or-later
// The in-process ZIP archives: what they write reads back with unzip and with themselves, what
// zip wrote reads back, and crafted archives (link chains out of the folder, entries through
// links, names twice, bombs, listings that lie) are refused before a byte of them is written.
// Fixtures are built here with Python's zipfile.
#include "core/archive/ziparchive.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using ZipArchive::ArchiveError;

namespace {

// Exit code and text of a finished program. Callers compare the code and pass the text to
// QVERIFY2, so a failing check shows what the program printed.
struct Run
{
    int exitCode = -1;
    QString output;
};

// Runs a program to its end and blocks meanwhile, for at most 60 seconds. Standard error is merged
// into the output, so complaints from unzip show up in failure messages. An empty folder leaves
// the working directory as the test's own.
Run run(const QString &program, const QStringList &arguments, const QString &folder = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(60000);
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

// An archive made by Python's zipfile from the given statements; `link(name, target)` adds a
// link the way zip -y stores one.
QString craft(const QString &folder, const QString &statements)
{
    const QString archive = folder + u"/crafted.zip"_s;
    const QString script = u"import zipfile, struct, sys\n"
                           u"z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                           u"def link(name, target):\n"
                           u"    info = zipfile.ZipInfo(name)\n"
                           u"    info.create_system = 3\n"
                           u"    info.external_attr = 0o120777 << 16\n"
                           u"    z.writestr(info, target)\n"_s
        + statements + u"\nz.close()\n"_s;
    const Run python = run(u"/usr/bin/python3"_s, {u"-c"_s, script, archive});
    return python.exitCode == 0 ? archive : QString();
}

// Lists one level, which is enough to show that nothing was written, since any deeper file needs a
// folder at the top. Hidden and System bring in dot files, broken links and pipes, which a plain
// listing would pass over.
QStringList entriesBelow(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot);
}

// Sets the one folder that entries must lie in; the other options keep their defaults.
ZipArchive::ExtractOptions inFolder(const QString &folder)
{
    ZipArchive::ExtractOptions options;
    options.topFolder = folder;
    return options;
}

// Turns a refusal into its message, and a call that went through into an empty string. Other
// exception types are not caught here, so they fail the test instead of passing for a refusal.
QString thrown(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ArchiveError &error) {
        return error.message();
    }
    return {};
}

} // namespace

// Each test builds its files in a QTemporaryDir of its own, which is removed when the test
// returns. The tests share no state and do not depend on their order.
class TstZipArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void writtenArchivesReadBack();
    void archivesZipWroteReadBack();
    void craftedListingsAreRefusedBeforeWriting_data();
    void craftedListingsAreRefusedBeforeWriting();
    void sizeLimits();
    void aListingThatLiesIsCaughtAsBytesArrive();
    void linksOnDiskAreFollowedLinkByLink_data();
    void linksOnDiskAreFollowedLinkByLink();
};

// Qt Test runs this first and skips the tests if it fails, so a missing program shows up here and
// not as a puzzling failure further on.
void TstZipArchive::initTestCase()
{
    for (const QString &program : {u"/usr/bin/zip"_s, u"/usr/bin/unzip"_s, u"/usr/bin/python3"_s})
        QVERIFY(requireProgram(program));
}

// Packs a folder with a link, an empty folder, a pipe and a live database, then reads the archive
// back twice: with unzip as an independent judge, and with the project's own extract().
void TstZipArchive::writtenArchivesReadBack()
{
    QTemporaryDir dir;
    const QString shop = dir.filePath(u"shop"_s);
    QDir().mkpath(shop + u"/storage/app/public"_s);
    QDir().mkpath(shop + u"/public"_s);
    QDir().mkpath(shop + u"/empty"_s);
    TestFiles::write(shop + u"/.env"_s, "APP_KEY=x\n");
    TestFiles::write(shop + u"/café.txt"_s, "accent");
    TestFiles::write(shop + u"/artisan"_s, "#!/usr/bin/env php\n");
    QFile::setPermissions(shop + u"/artisan"_s, TestFiles::mode0755);
    // 3 MiB of random bytes hardly compress, so this file exercises large data on both the packed
    // and the unpacked side.
    const QByteArray big = TestFiles::randomBytes(3 << 20);
    TestFiles::write(shop + u"/storage/app/public/big.bin"_s, big);
    TestFiles::write(shop + u"/database.sqlite"_s, "live");
    TestFiles::write(shop + u"/database.sqlite-wal"_s, "wal");
    TestFiles::write(dir.filePath(u"backup.sqlite"_s), "consistent copy");
    QVERIFY(QFile::link(u"../storage/app/public"_s, shop + u"/public/storage"_s));
    // A pipe has no content to store, and opening one for reading would block until a writer came.
    // The checks below expect it to be left out without an error.
    QVERIFY(::mkfifo(QFile::encodeName(shop + u"/pipe"_s).constData(), 0600) == 0);

    ZipArchive::WriteOptions options;
    // Keys are names inside the archive, starting with the top folder, while the value is a path
    // on disk. The archive thus holds "consistent copy" under the name of the database, and
    // neither "live" nor the -wal file goes in.
    options.replaced.insert(u"shop/database.sqlite"_s, dir.filePath(u"backup.sqlite"_s));
    options.omitted.insert(u"shop/database.sqlite-wal"_s);
    options.fileMode = 0600;
    // The total starts at -1 so that a progress callback that is never called fails the comparison
    // after writing: 0 is not -1.
    qint64 lastDone = 0, lastTotal = -1;
    // The done count may repeat but not fall. QVERIFY returns from the lambda alone, so a failure
    // here marks the test as failed while writeFolder() carries on.
    options.progress = [&](qint64 done, qint64 total) {
        QVERIFY(done >= lastDone);
        lastDone = done;
        lastTotal = total;
    };
    const QString archive = dir.filePath(u"shop.zip"_s);
    ZipArchive::writeFolder(dir.path(), u"shop"_s, archive, options);
    QCOMPARE(lastDone, lastTotal);
    QCOMPARE(TestFiles::mode(archive), QFile::ReadOwner | QFile::WriteOwner);

    // unzip finds nothing wrong, and sees the link as a link.
    const Run test = run(u"/usr/bin/unzip"_s, {u"-t"_s, archive});
    QVERIFY2(test.exitCode == 0, qPrintable(test.output));
    QStringList names
        = run(u"/usr/bin/unzip"_s, {u"-Z1"_s, archive}).output.split(u'\n', Qt::SkipEmptyParts);
    // Sorted so that the comparison does not depend on the order of entries in the archive. The
    // empty folder has an entry of its own, or it would be lost; the pipe and the -wal file have
    // none.
    names.sort();
    QCOMPARE(names,
             (QStringList {u"shop/"_s, u"shop/.env"_s, u"shop/artisan"_s, u"shop/café.txt"_s,
                           u"shop/database.sqlite"_s, u"shop/empty/"_s, u"shop/public/"_s,
                           u"shop/public/storage"_s, u"shop/storage/"_s, u"shop/storage/app/"_s,
                           u"shop/storage/app/public/"_s, u"shop/storage/app/public/big.bin"_s}));
    const QString unzipped = dir.filePath(u"unzipped"_s);
    QCOMPARE(run(u"/usr/bin/unzip"_s, {u"-q"_s, archive, u"-d"_s, unzipped}).exitCode, 0);
    // symLinkTarget() gives an absolute path: ../storage/app/public, taken from shop/public, ends
    // at shop/storage/app/public.
    QCOMPARE(QFileInfo(unzipped + u"/shop/public/storage"_s).symLinkTarget(),
             unzipped + u"/shop/storage/app/public"_s);

    // And so does the reader.
    const QString target = dir.filePath(u"target"_s);
    QDir().mkpath(target);
    const ZipArchive::Listing listing = ZipArchive::extract(archive, target, inFolder(u"shop"_s));
    // The small files are 10 bytes for .env, 6 for café.txt, 19 for artisan and 15 for the
    // replaced database, 50 in all, so the total is 3,145,728 + 50 = 3,145,778. The text of the
    // link's target is not counted.
    QCOMPARE(listing.totalBytes, big.size() + qint64(sizeof("APP_KEY=x\n") - 1 + 6 + 19 + 15));
    QCOMPARE(TestFiles::read(target + u"/shop/storage/app/public/big.bin"_s), big);
    QCOMPARE(TestFiles::read(target + u"/shop/database.sqlite"_s), QByteArray("consistent copy"));
    QCOMPARE(TestFiles::read(target + u"/shop/café.txt"_s), QByteArray("accent"));
    // Read through the unpacked link, which shows that it works at its new place.
    QCOMPARE(TestFiles::read(target + u"/shop/public/storage/big.bin"_s), big);
    QCOMPARE(TestFiles::mode(target + u"/shop/artisan"_s), TestFiles::mode0755);
    QVERIFY(QFileInfo(target + u"/shop/empty"_s).isDir());
    QVERIFY(!QFileInfo::exists(target + u"/shop/pipe"_s));
    // Called without thrown(): a link reported as leading out would raise an ArchiveError and fail
    // the test.
    ZipArchive::checkLinksStayInside(target + u"/shop"_s);

    // An archive is never written over.
    QVERIFY(thrown([&] {
                ZipArchive::writeFolder(dir.path(), u"shop"_s, archive);
            }).startsWith(u"Could not create"_s));
    // A source folder that does not exist is an error, and no half-made archive stays behind.
    QVERIFY(!thrown([&] {
                 ZipArchive::writeFolder(dir.path(), u"none"_s, dir.filePath(u"n.zip"_s));
             }).isEmpty());
    QVERIFY(!QFileInfo::exists(dir.filePath(u"n.zip"_s)));
}

void TstZipArchive::archivesZipWroteReadBack()
{
    // Snapshots written by zip -r -y before this reader existed restore as they were.
    QTemporaryDir dir;
    const QString app = dir.filePath(u"app"_s);
    QDir().mkpath(app + u"/public"_s);
    QDir().mkpath(app + u"/storage"_s);
    TestFiles::write(app + u"/storage/a.txt"_s, "stored");
    QVERIFY(QFile::link(u"../storage"_s, app + u"/public/storage"_s));
    // zip runs inside the temporary folder so that the names start with app/, which inFolder()
    // then requires. The -y option stores the link itself; without it zip would store a copy of
    // what it points to.
    QCOMPARE(run(u"/usr/bin/zip"_s, {u"-r"_s, u"-y"_s, u"-q"_s, u"old.zip"_s, u"app"_s}, dir.path())
                 .exitCode,
             0);
    const QString target = dir.filePath(u"target"_s);
    QDir().mkpath(target);
    ZipArchive::extract(dir.filePath(u"old.zip"_s), target, inFolder(u"app"_s));
    QVERIFY(QFileInfo(target + u"/app/public/storage"_s).isSymLink());
    QCOMPARE(TestFiles::read(target + u"/app/public/storage/a.txt"_s), QByteArray("stored"));
}

void TstZipArchive::craftedListingsAreRefusedBeforeWriting_data()
{
    QTest::addColumn<QString>("entries");
    QTest::addColumn<bool>("linksAllowed");
    QTest::addColumn<QString>("message");
    const QString file = u"z.writestr('proj/index.php', 'x')\n"_s;
    // Read as plain text, s/.. comes back to proj. Followed link by link, s is proj itself and ..
    // is then its parent, so u1 is already outside, and each later link climbs one folder more.
    // The refusal names u1, the first link in the listing that leaves.
    const QString chain = u"link('proj/s', '.')\nlink('proj/u1', 's/..')\n"
                          u"link('proj/u2', 'u1/..')\nlink('proj/u3', 'u2/..')\n"
                          u"link('proj/u4', 'u3/..')\nlink('proj/u5', 'u4/..')\n"
                          u"link('proj/u6', 'u5/..')\nlink('proj/etc', 'u6/etc')\n"_s;
    const QString out = u"The archive holds a link that leads out of its folder: "_s;
    QTest::newRow("link chain out of the folder")
        << file + chain << true << out + u"proj/u1 -> s/.."_s;
    // The same trick in reverse order. proj/etc is refused although u1 and s come later in the
    // listing, so links have to be judged against the whole listing and not just the entries read
    // so far.
    QTest::newRow("link chain, links listed last")
        << file + u"link('proj/etc', 'u1/etc')\nlink('proj/u1', 's/..')\nlink('proj/s', '.')"_s
        << true << out + u"proj/etc -> u1/etc"_s;
    QTest::newRow("the folder itself a looping link")
        << u"link('proj', 'proj/../proj')"_s << true
        << u"The archive holds a link in place of its folder “proj”."_s;
    // Following a to b and back would never end, so a loop is refused with the same message as a
    // link that leads out.
    QTest::newRow("link loop") << file + u"link('proj/a', 'b')\nlink('proj/b', 'a')"_s << true
                               << out + u"proj/a -> b"_s;
    QTest::newRow("absolute link")
        << file + u"link('proj/etc', '/etc')"_s << true << out + u"proj/etc -> /etc"_s;
    QTest::newRow("link climbing out")
        << file + u"link('proj/up', '../secret')"_s << true << out + u"proj/up -> ../secret"_s;
    // The link d stays inside the folder, yet an entry below it is refused: writing it would mean
    // going through a link.
    QTest::newRow("entry through a link of the archive")
        << file + u"link('proj/d', '.')\nz.writestr('proj/d/x.php', 'x')"_s << true
        << u"The archive holds “proj/d/x.php” below its link “proj/d”."_s;
    QTest::newRow("entry below a file")
        << file + u"z.writestr('proj/index.php/x', 'x')"_s << true
        << u"The archive holds “proj/index.php/x” below its file “proj/index.php”."_s;
    QTest::newRow("climbing name") << file + u"z.writestr('proj/../evil.php', 'x')"_s << true
                                   << u"The archive holds an entry that leads out of its folder: "
                                      u"proj/../evil.php"_s;
    QTest::newRow("absolute name") << file + u"z.writestr('/tmp/evil.php', 'x')"_s << true
                                   << u"The archive holds an entry that leads out of its folder: "
                                      u"/tmp/evil.php"_s;
    QTest::newRow("dot part") << file + u"z.writestr('proj/./x', 'x')"_s << true
                              << u"The archive holds an entry with an unusable name: proj/./x"_s;
    QTest::newRow("outside the folder") << file + u"z.writestr('other/evil.php', 'x')"_s << true
                                        << u"The archive holds an entry outside the folder "
                                           u"“proj”: other/evil.php"_s;
    QTest::newRow("name twice") << file + u"z.writestr('proj/index.php', 'y')"_s << true
                                << u"The archive holds “proj/index.php” twice."_s;
    // With links not allowed, even a harmless link to a file next to it is refused.
    QTest::newRow("links refused") << file + u"link('proj/ok', 'index.php')"_s << false
                                   << u"The archive holds a link: proj/ok"_s;
    // The statement pass makes an empty but valid archive. The empty message tells the test to
    // overwrite it with plain text.
    QTest::newRow("no zip at all") << u"pass"_s << true << QString();
}

void TstZipArchive::craftedListingsAreRefusedBeforeWriting()
{
    QFETCH(QString, entries);
    QFETCH(bool, linksAllowed);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QString archive = craft(dir.path(), entries);
    QVERIFY(!archive.isEmpty());
    // The expected message must not stay empty, because every string starts with an empty one and
    // the check below would then pass whatever happened.
    if (message.isEmpty()) {
        TestFiles::write(archive, "not a zip");
        message = u"The archive could not be read: "_s;
    }
    const QString target = dir.filePath(u"target"_s);
    QDir().mkpath(target);
    ZipArchive::ExtractOptions options;
    options.topFolder = u"proj"_s;
    options.linksAllowed = linksAllowed;
    const QString error = thrown([&] { ZipArchive::extract(archive, target, options); });
    // Compared as a prefix, since the reader may add its own reason. If nothing was thrown the
    // error is empty and the check fails.
    QVERIFY2(error.startsWith(message), qPrintable(error));
    // Not even the folder proj may exist, so the refusal has to come before the first write.
    QCOMPARE(entriesBelow(target), QStringList());
}

void TstZipArchive::sizeLimits()
{
    QTemporaryDir dir;
    // 4 MB of zeros deflate to a few kilobytes: 1000:1.
    const QString bomb = craft(dir.path(), u"z.writestr('proj/zeros', bytes(4 << 20))"_s);
    const QString target = dir.filePath(u"target"_s);
    QDir().mkpath(target);
    ZipArchive::ExtractOptions options;
    options.topFolder = u"proj"_s;
    // The ratio counts once the unpacked size passes this allowance. The archive unpacks to
    // 4,194,304 bytes, shown as 4.2 MB, which is above 1,048,576; 200 times its few packed
    // kilobytes is less than 1 MB, so it is refused.
    options.limits.ratioAllowance = 1 << 20;
    QString error = thrown([&] { ZipArchive::extract(bomb, target, options); });
    QVERIFY2(error.startsWith(u"The archive would unpack to 4.2 MB from "_s), qPrintable(error));
    QVERIFY2(error.contains(u"more than 200 times its size"_s), qPrintable(error));
    QCOMPARE(entriesBelow(target), QStringList());

    // Below the allowance the ratio does not matter; the room does.
    options.limits.ratioAllowance = 8 << 20;
    options.limits.maxTotalBytes = 1 << 20;
    error = thrown([&] { ZipArchive::extract(bomb, target, options); });
    QVERIFY2(error.startsWith(u"The archive unpacks to 4.2 MB, but only 1.0 MB are allowed"_s),
             qPrintable(error));
    QCOMPARE(entriesBelow(target), QStringList());

    // With no total set and the size within the allowance, the same archive unpacks in full. The
    // target can be used again because both refusals left it empty.
    options.limits.maxTotalBytes.reset();
    ZipArchive::extract(bomb, target, options);
    QCOMPARE(QFileInfo(target + u"/proj/zeros"_s).size(), 4 << 20);
}

void TstZipArchive::aListingThatLiesIsCaughtAsBytesArrive()
{
    // Both directory records say 1,000 bytes; the data inflates to 4 MB.
    QTemporaryDir dir;
    // The statements close the archive themselves, so that it is complete on disk before it is
    // patched; the close() that craft() adds then does nothing. Offset 22 of the local header and
    // offset 24 of the central record hold the unpacked size. The packed data stays as it was.
    const QString archive = craft(dir.path(),
                                  u"z.writestr('proj/small', bytes(4 << 20))\nz.close()\n"
                                  u"data = bytearray(open(sys.argv[1], 'rb').read())\n"
                                  u"struct.pack_into('<I', data, 22, 1000)\n"
                                  u"central = data.find(b'PK\\x01\\x02')\n"
                                  u"struct.pack_into('<I', data, central + 24, 1000)\n"
                                  u"open(sys.argv[1], 'wb').write(data)"_s);
    QVERIFY(!archive.isEmpty());
    // Shows that the patch took hold: the listing repeats the false size, so checks based on the
    // listing have nothing to object to.
    QCOMPARE(ZipArchive::list(archive).totalBytes, 1000);
    const QString target = dir.filePath(u"target"_s);
    QDir().mkpath(target);
    const QString error
        = thrown([&] { ZipArchive::extract(archive, target, inFolder(u"proj"_s)); });
    QCOMPARE(error, u"The archive holds more bytes in “proj/small” than its listing says."_s);
    // Writing has begun by the time the lie is noticed, so a partial file may remain, but no
    // longer than the listing promised. A missing file has size 0 and passes too.
    QVERIFY(QFileInfo(target + u"/proj/small"_s).size() <= 1000);
}

void TstZipArchive::linksOnDiskAreFollowedLinkByLink_data()
{
    QTest::addColumn<QStringList>("links"); // name, target, name, target, ...
    QTest::addColumn<bool>("inside");
    QTest::newRow("own link") << QStringList {u"public/storage"_s, u"../storage"_s} << true;
    // The target need not exist; what counts is where the path leads.
    QTest::newRow("dangling inside") << QStringList {u"later"_s, u"not/yet"_s} << true;
    QTest::newRow("chain through a dot link")
        << QStringList {u"s"_s, u"."_s, u"u1"_s, u"s/.."_s} << false;
    // The path ends inside the folder but steps out of it on the way, and would point elsewhere
    // once the folder had another name. It is refused for that step.
    QTest::newRow("back in by the folder's own name")
        << QStringList {u"again"_s, u"../proj/storage"_s} << false;
    QTest::newRow("absolute") << QStringList {u"etc"_s, u"/etc"_s} << false;
    QTest::newRow("loop") << QStringList {u"a"_s, u"b"_s, u"b"_s, u"a"_s} << false;
}

void TstZipArchive::linksOnDiskAreFollowedLinkByLink()
{
    QFETCH(QStringList, links);
    QFETCH(bool, inside);
    QTemporaryDir dir;
    const QString proj = dir.filePath(u"proj"_s);
    QDir().mkpath(proj + u"/public"_s);
    QDir().mkpath(proj + u"/storage"_s);
    // The list holds pairs of name and target, so its length must be even. QFile::link() takes the
    // target first, hence i + 1 before i.
    for (qsizetype i = 0; i < links.size(); i += 2)
        QVERIFY(QFile::link(links.at(i + 1), proj + u'/' + links.at(i)));
    const QString error = thrown([&] { ZipArchive::checkLinksStayInside(proj); });
    // An empty error means that the links were accepted, so it has to agree with the inside column
    // in both directions.
    QVERIFY2(error.isEmpty() == inside, qPrintable(error));
    if (!inside)
        QVERIFY(error.startsWith(u"The unpacked folder holds a link that leads out of it: "_s));
}

QTEST_GUILESS_MAIN(TstZipArchive)
#include "tst_ziparchive.moc"
