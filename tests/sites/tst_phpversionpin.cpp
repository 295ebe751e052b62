// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/phpversionpin.h"

#include "testenvironment.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

class TstPhpVersionPin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void normalize_data();
    void normalize();
    void readOrder_data();
    void readOrder();
};

void TstPhpVersionPin::normalize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: refused

    QTest::newRow("major.minor") << u"8.3"_s << u"8.3"_s;
    QTest::newRow("patch level dropped") << u"8.3.12"_s << u"8.3"_s;
    QTest::newRow("prefix") << u"php@8.2"_s << u"8.2"_s;
    QTest::newRow("prefix and patch") << u"php@8.2.10"_s << u"8.2"_s;
    QTest::newRow("line break and blanks") << u"  8.4\n"_s << u"8.4"_s;
    QTest::newRow("leading zeros kept") << u"08.03"_s << u"08.03"_s;
    QTest::newRow("major only") << u"8"_s << QString();
    QTest::newRow("four parts") << u"8.3.1.2"_s << QString();
    QTest::newRow("letter part") << u"8.x"_s << QString();
    QTest::newRow("letter before") << u"v8.3"_s << QString();
    QTest::newRow("prefix in capitals") << u"PHP@8.3"_s << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("second line") << u"8.3\n8.4"_s << QString();
    QTest::newRow("path outside") << u"../8.3"_s << QString();
    QTest::newRow("non-ASCII digits") << u"\u0668.\u0663"_s << QString();
}

void TstPhpVersionPin::normalize()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(PhpVersionPin::normalize(text).value_or(QString()), expected);
}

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
    QCOMPARE(PhpVersionPin::read(dir.path()).value_or(QString()), expected);
}

QTEST_GUILESS_MAIN(TstPhpVersionPin)
#include "tst_phpversionpin.moc"
