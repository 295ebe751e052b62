// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/phpversionpin.h"

#include "phpversiontesting.h"
#include "testenvironment.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

class TstPhpVersionPin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readOrder_data();
    void readOrder();
    void existingPinFiles_data();
    void existingPinFiles();
};

void TstPhpVersionPin::readOrder_data()
{
    // File name -> content, in the order written; the first file that yields a version wins.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected");

    QTest::newRow("none") << QStringList() << QString();
    QTest::newRow("own pin") << QStringList {u".calvora/php-version"_s, u"8.1"_s} << u"8.1"_s;
    QTest::newRow("third file before fourth")
        << QStringList {u".php-version"_s, u"8.1"_s, u".valetphprc"_s, u"8.2"_s} << u"8.2"_s;
    QTest::newRow("invalid own pin falls through")
        << QStringList {u".calvora/php-version"_s, u"latest"_s, u".php-version"_s, u"8.4"_s}
        << u"8.4"_s;
    QTest::newRow("older pin folder")
        << QStringList {u".pelo-kv/php-version"_s, u"php@7.4"_s, u".php-version"_s, u"8.4"_s}
        << u"7.4"_s;
    QTest::newRow("invalid UTF-8 falls through")
        << QStringList {u".calvora/php-version"_s, u"\uFFFF"_s, u".valetphprc"_s, u"8.0"_s}
        << u"8.0"_s;
    QTest::newRow("all invalid") << QStringList {u".valetphprc"_s, u"8"_s, u".php-version"_s,
                                                 QString()}
                                 << QString();
}

void TstPhpVersionPin::readOrder()
{
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    for (qsizetype i = 0; i + 1 < files.size(); i += 2) {
        // U+FFFF stands for bytes that are no UTF-8.
        const QByteArray content
            = files.at(i + 1) == u"\uFFFF"_s ? QByteArray("8.\xff\xfe") : files.at(i + 1).toUtf8();
        QVERIFY(TestFiles::write(dir.filePath(files.at(i)), content));
    }
    const std::optional<PhpVersion> version = PhpVersionPin::read(dir.path());
    QCOMPARE(version ? version->toString() : QString(), expected);
}

void TstPhpVersionPin::existingPinFiles_data()
{
    // Project folders with pins in the forms that exist on users' disks, and what they read as.
    QTest::addColumn<QString>("project");
    QTest::addColumn<PhpVersion>("expected");
    QTest::newRow("own pin") << u"own"_s << PhpVersion(8, 3);
    QTest::newRow(".php-version") << u"tool"_s << PhpVersion(8, 2);
    QTest::newRow(".valetphprc") << u"valet"_s << PhpVersion(8, 1);
    QTest::newRow("older pin folder") << u"older"_s << PhpVersion(7, 4);
    QTest::newRow("patch level") << u"patch"_s << PhpVersion(8, 3);
    QTest::newRow("two-digit minor") << u"twodigit"_s << PhpVersion(8, 10);
}

void TstPhpVersionPin::existingPinFiles()
{
    QFETCH(QString, project);
    QFETCH(PhpVersion, expected);
    const QString folder = TestFiles::sourcePath(u"data/php-pins/"_s + project);
    QCOMPARE(PhpVersionPin::read(folder), std::optional(expected));
    // The pin this application writes holds the version's text form and nothing else, so that
    // a pin it wrote before reads and writes back to the same bytes.
    const QByteArray own = TestFiles::read(folder + u'/' + PhpVersionPin::ownFileName());
    if (!own.isEmpty())
        QCOMPARE(own, expected.toString().toUtf8());
}

QTEST_GUILESS_MAIN(TstPhpVersionPin)
#include "tst_phpversionpin.moc"
