// SPDX-License-Identifier: GPL-3.0-or-later
// What the PHP tab finds of each version: the version rule, the size of an install and its ini.
#include "settings/phpinstallations.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// Checks what is worked out for each PHP version from plain files in temporary folders, with no
// PHP program run. Text is normalised to a version, an install folder is counted and measured, and
// the ini path is picked from two candidate places. The tests share no state, since folders are
// made inside the test that uses them.
class TstPhpInstallations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionRule_data();
    void versionRule();
    void theDetailCountsTheFiles();
    void theIniPhpReads();

private:
    // A file that cannot be opened is recorded as a failure, but QVERIFY returns only from this
    // helper, so the calling test goes on.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

void TstPhpInstallations::versionRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << u"8.3"_s << u"8.3"_s;
    QTest::newRow("blanks and zeros") << u"  08.03 \n"_s << u"8.3"_s;
    // Rejected texts expect a null string, which versionRule() also produces when no version comes
    // back.
    for (const QString &bad : {u"8"_s, u"8.3.1"_s, u"4.4"_s, u"8.100"_s, u"8.x"_s, u".3"_s,
                               u"8..3"_s, u"php8.3"_s})
        QTest::newRow(qPrintable(bad)) << bad << QString();
}

void TstPhpInstallations::versionRule()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const std::optional<PhpVersion> version = PhpInstallations::normalizedVersion(text);
    QCOMPARE(version ? version->toString() : QString(), expected);
}

void TstPhpInstallations::theDetailCountsTheFiles()
{
    QTemporaryDir bin;
    write(bin.filePath(u"php8.3/bin/php"_s), QByteArray(6000, 'x'));
    write(bin.filePath(u"php8.3/etc/php.ini"_s), QByteArray(1000, 'y'));
    // The callback reports only 8.4 as installed while the files lie under 8.3, so the detail and
    // the installed flag must come from separate sources.
    const auto metadata = PhpInstallations::compute(
        {PhpVersion(8, 3), PhpVersion(8, 4)}, bin.path(),
        [](PhpVersion version) { return version == PhpVersion(8, 4); });
    // Four entries (two folders, two files) and the files' 7000 bytes, not the folder's 4 KiB.
    QCOMPARE(metadata.value(PhpVersion(8, 3)).detail,
             u"· 4 files, "_s + QLocale().formattedDataSize(7000));
    QVERIFY(!metadata.value(PhpVersion(8, 3)).isInstalled);
    // Installed elsewhere, nothing in the binary folder: no detail.
    QVERIFY(metadata.value(PhpVersion(8, 4)).isInstalled);
    QCOMPARE(metadata.value(PhpVersion(8, 4)).detail, std::nullopt);
}

void TstPhpInstallations::theIniPhpReads()
{
    QTemporaryDir bin;
    QTemporaryDir root;
    QCOMPARE(PhpInstallations::phpIniPath(PhpVersion(8, 2), bin.path(), root.path()),
             std::nullopt);
    const QString fpmIni = root.filePath(u"etc/php/8.2/fpm/php.ini"_s);
    write(fpmIni, "memory_limit = 128M\n");
    QCOMPARE(PhpInstallations::phpIniPath(PhpVersion(8, 2), bin.path(), root.path()), fpmIni);
    const QString own = bin.filePath(u"php8.2/etc/php.ini"_s);
    write(own, "memory_limit = 512M\n");
    // The system's FPM ini still exists here, so this proves that the version's own ini wins over
    // it.
    QCOMPARE(PhpInstallations::phpIniPath(PhpVersion(8, 2), bin.path(), root.path()), own);
}

QTEST_GUILESS_MAIN(TstPhpInstallations)
#include "tst_phpinstallations.moc"
