// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/appappearance.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// Checks how the appearance setting turns into text and back, which colour scheme it gives, and
// how it is kept in a settings store. The data-driven tests take their rows from the matching
// _data slot, with the expected case passed as an int. Tests that need a store build a
// UserDefaults on a file of their own inside the shared temporary folder, so no test sees a key
// that another one wrote.
class TstAppAppearance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void rawValues();
    void fromRawValue_data();
    void fromRawValue();
    void colorSchemes();
    void absentKeyReadsSystem();
    void storedValue_data();
    void storedValue();
    void storeWritesRawValueAndSurvivesRestart();

private:
    QString freshFile()
    {
        // The counter goes up before use, so the first call gives defaults-1.conf and a name never
        // comes twice in one run.
        return m_dir.filePath(QStringLiteral("defaults-%1.conf").arg(++m_files));
    }

    QTemporaryDir m_dir;
    int m_files = 0;
};

void TstAppAppearance::rawValues()
{
    const QList<AppAppearance> expected {AppAppearance::system, AppAppearance::light,
                                         AppAppearance::dark};
    // The comparison is by position, so a change in the order of the cases fails here as well as
    // an added or lost case.
    QCOMPARE(AppAppearances::allCases(), expected);
    QStringList raws;
    for (AppAppearance a : AppAppearances::allCases())
        raws << AppAppearances::rawValue(a);
    QCOMPARE(raws, QStringList({u"System"_s, u"Light"_s, u"Dark"_s}));
}

void TstAppAppearance::fromRawValue_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<int>("expected"); // -1: no value

    QTest::newRow("System") << u"System"_s << int(AppAppearance::system);
    QTest::newRow("Light") << u"Light"_s << int(AppAppearance::light);
    QTest::newRow("Dark") << u"Dark"_s << int(AppAppearance::dark);
    // Raw values match exactly: neither case nor surrounding blanks are forgiven.
    QTest::newRow("lower case") << u"dark"_s << -1;
    QTest::newRow("upper case") << u"DARK"_s << -1;
    QTest::newRow("padded") << u" Dark"_s << -1;
    QTest::newRow("empty") << QString() << -1;
}

void TstAppAppearance::fromRawValue()
{
    QFETCH(QString, raw);
    QFETCH(int, expected);
    const std::optional<AppAppearance> decoded = AppAppearances::fromRawValue(raw);
    // Using -1 as the mark for no value needs every case to have an int value of zero or above.
    if (expected < 0) {
        QVERIFY(!decoded.has_value());
    } else {
        QVERIFY(decoded.has_value());
        QCOMPARE(int(*decoded), expected);
    }
}

void TstAppAppearance::colorSchemes()
{
    // System gives no scheme at all rather than a default one.
    QVERIFY(!AppAppearances::colorScheme(AppAppearance::system).has_value());
    QCOMPARE(AppAppearances::colorScheme(AppAppearance::light), ColorScheme::light);
    QCOMPARE(AppAppearances::colorScheme(AppAppearance::dark), ColorScheme::dark);
}

void TstAppAppearance::absentKeyReadsSystem()
{
    UserDefaults defaults(freshFile());
    QVERIFY(!defaults.contains(AppAppearances::storageKey()));
    QCOMPARE(AppAppearances::stored(defaults), AppAppearance::system);
    QVERIFY(!AppAppearances::colorScheme(AppAppearances::stored(defaults)).has_value());
}

void TstAppAppearance::storedValue_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("expected");

    QTest::newRow("Light") << QVariant(u"Light"_s) << int(AppAppearance::light);
    QTest::newRow("Dark") << QVariant(u"Dark"_s) << int(AppAppearance::dark);
    QTest::newRow("lower-case dark") << QVariant(u"dark"_s) << int(AppAppearance::system);
    QTest::newRow("unknown") << QVariant(u"Sepia"_s) << int(AppAppearance::system);
    // A stored number is not taken as the position of a case; it reads as System, like an unknown
    // text.
    QTest::newRow("not text") << QVariant(2) << int(AppAppearance::system);
}

void TstAppAppearance::storedValue()
{
    QFETCH(QVariant, value);
    QFETCH(int, expected);
    UserDefaults defaults(freshFile());
    defaults.setValue(AppAppearances::storageKey(), value);
    QCOMPARE(int(AppAppearances::stored(defaults)), expected);
}

void TstAppAppearance::storeWritesRawValueAndSurvivesRestart()
{
    const QString file = freshFile();
    {
        // The inner scope destroys the first object before the second opens the same file.
        UserDefaults defaults(file);
        AppAppearances::store(AppAppearance::dark, defaults);
        // The key is spelled out here instead of taken from storageKey(), so a renamed key, which
        // would orphan saved settings, fails the test.
        QCOMPARE(defaults.string(u"appAppearance"_s), u"Dark"_s);
    }
    UserDefaults reopened(file);
    QCOMPARE(reopened.string(u"appAppearance"_s), u"Dark"_s);
    QCOMPARE(AppAppearances::stored(reopened), AppAppearance::dark);

    // Going back to System writes the word and does not remove the key.
    AppAppearances::store(AppAppearance::system, reopened);
    QCOMPARE(reopened.string(u"appAppearance"_s), u"System"_s);
    QCOMPARE(AppAppearances::stored(reopened), AppAppearance::system);
}

QTEST_GUILESS_MAIN(TstAppAppearance)
#include "tst_appappearance.moc"
