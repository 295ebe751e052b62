// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/phpversion.h"
#include "phpversiontesting.h"

#include <QHash>
#include <QSet>
#include <QtTest>

#include <algorithm>

using namespace Qt::StringLiterals;

// Checks how a PHP version is read from text, ordered, hashed and written back. A table gives each
// input with the result of three readers, from the strict text form to the looser pin and request
// forms, and parse() runs each row through all three. The other tests build on that reading: they
// take versions from texts and compare them with each other or with versions made from two
// numbers. A version counts as its pair of numbers, so differently written texts of one version
// must be the same value.
class TstPhpVersion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void ordering();
    void equalityAndHashing();
    void textForm();
};

namespace {

enum class Form { text, pin, request };

// Lets parse() pick the reader by a value in its table of cases. An empty optional means that the
// reader refused the text.
std::optional<PhpVersion> parsed(Form form, const QString &text)
{
    switch (form) {
    case Form::text:
        return PhpVersion::fromText(text);
    case Form::pin:
        return PhpVersion::fromPin(text);
    case Form::request:
        return PhpVersion::fromRequest(text);
    }
    // Reached only by a value outside the enum; without it the function could end with no result.
    return std::nullopt;
}

} // namespace

void TstPhpVersion::parse_data()
{
    QTest::addColumn<QString>("text");
    // What each form makes of it: the canonical text, or empty when it refuses.
    QTest::addColumn<QString>("asText");
    QTest::addColumn<QString>("asPin");
    QTest::addColumn<QString>("asRequest");

    // An empty expected text stands for a refusal, which parse() tests with isEmpty(). No accepted
    // version has an empty text, so the two cannot be mixed up.
    const QString no;
    QTest::newRow("major.minor") << u"8.3"_s << u"8.3"_s << u"8.3"_s << u"8.3"_s;
    QTest::newRow("two-digit minor") << u"8.10"_s << u"8.10"_s << u"8.10"_s << u"8.10"_s;
    QTest::newRow("leading zeros dropped") << u"08.03"_s << u"8.3"_s << u"8.3"_s << u"8.3"_s;
    QTest::newRow("many leading zeros") << u"00000008.3"_s << u"8.3"_s << u"8.3"_s << u"8.3"_s;
    // From here to the largest numbers, the rows set the range of a request: 5.0 and 99.99 pass,
    // while 4.4, 100.0 and 8.100 are refused. The other two forms take these as well.
    QTest::newRow("old release line") << u"4.4"_s << u"4.4"_s << u"4.4"_s << no;
    QTest::newRow("zero") << u"0.0"_s << u"0.0"_s << u"0.0"_s << no;
    QTest::newRow("lowest release") << u"5.0"_s << u"5.0"_s << u"5.0"_s << u"5.0"_s;
    QTest::newRow("highest release") << u"99.99"_s << u"99.99"_s << u"99.99"_s << u"99.99"_s;
    QTest::newRow("major past releases") << u"100.0"_s << u"100.0"_s << u"100.0"_s << no;
    QTest::newRow("minor past releases") << u"8.100"_s << u"8.100"_s << u"8.100"_s << no;
    QTest::newRow("largest numbers") << u"9999.9999"_s << u"9999.9999"_s << u"9999.9999"_s << no;
    // The limit is on the value, not on the count of digits: 00000008 passes above, 10000 does
    // not.
    QTest::newRow("number too large") << u"10000.1"_s << no << no << no;
    // Twenty nines do not fit in 64 bits, so the number must be refused, not wrapped round to a
    // smaller one.
    QTest::newRow("huge number") << u"99999999999999999999.1"_s << no << no << no;
    QTest::newRow("blanks and line break") << u"  8.4\n"_s << no << u"8.4"_s << u"8.4"_s;
    // A pin drops the patch level and keeps 8.3; a request with a patch level is refused whole.
    QTest::newRow("patch level") << u"8.3.12"_s << no << u"8.3"_s << no;
    QTest::newRow("pin prefix") << u"php@8.2"_s << no << u"8.2"_s << no;
    QTest::newRow("pin prefix and patch") << u"php@8.2.10"_s << no << u"8.2"_s << no;
    QTest::newRow("command prefix") << u"php8.3"_s << no << no << u"8.3"_s;
    // A request loses its "php" wherever it stands, so 8.php3 becomes 8.3. The match is
    // case-sensitive, as the next row shows.
    QTest::newRow("php anywhere") << u"8.php3"_s << no << no << u"8.3"_s;
    QTest::newRow("prefix in capitals") << u"PHP@8.3"_s << no << no << no;
    QTest::newRow("major only") << u"8"_s << no << no << no;
    QTest::newRow("four parts") << u"8.3.1.2"_s << no << no << no;
    QTest::newRow("empty patch") << u"8.3."_s << no << no << no;
    QTest::newRow("letter patch") << u"8.3.x"_s << no << no << no;
    QTest::newRow("trailing point") << u"8."_s << no << no << no;
    QTest::newRow("leading point") << u".3"_s << no << no << no;
    QTest::newRow("doubled point") << u"8..3"_s << no << no << no;
    QTest::newRow("letter") << u"8.x"_s << no << no << no;
    QTest::newRow("word") << u"latest"_s << no << no << no;
    QTest::newRow("v prefix") << u"v8.3"_s << no << no << no;
    QTest::newRow("sign") << u"+8.3"_s << no << no << no;
    QTest::newRow("inner blank") << u"8 .3"_s << no << no << no;
    QTest::newRow("empty") << QString() << no << no << no;
    QTest::newRow("second line") << u"8.3\n8.4"_s << no << no << no;
    // Nothing may follow the numbers, so a text that climbs out of a folder never becomes a
    // version.
    QTest::newRow("climbing") << u"8.2/../../../tmp/x"_s << no << no << no;
    QTest::newRow("path outside") << u"../8.3"_s << no << no << no;
    QTest::newRow("trailing path") << u"8.3/.."_s << no << no << no;
    // Unicode counts these as digits too, and QChar::isDigit() would accept them; only 0 to 9 may
    // pass.
    QTest::newRow("non-ASCII digits") << u"\u0668.\u0663"_s << no << no << no;
    QTest::newRow("full-width digits") << u"\uFF18.\uFF13"_s << no << no << no;
}

void TstPhpVersion::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, asText);
    QFETCH(QString, asPin);
    QFETCH(QString, asRequest);
    const std::tuple<Form, const char *, QString> cases[]
        = {{Form::text, "fromText", asText},
           {Form::pin, "fromPin", asPin},
           {Form::request, "fromRequest", asRequest}};
    for (const auto &[form, name, expected] : cases) {
        const std::optional<PhpVersion> version = parsed(form, text);
        // The reader's name is the failure message, as one row covers three readers.
        QVERIFY2(version.has_value() == !expected.isEmpty(), name);
        if (version) {
            QCOMPARE(version->toString(), expected);
            // The text form reads back as the same version in the strictest form.
            QCOMPARE(PhpVersion::fromText(version->toString()), version);
        }
    }
}

void TstPhpVersion::ordering()
{
    // The order is by number, not by text or decimal value: 8.9 comes before 8.10, and 10.0 after
    // 8.11, though as text both pairs would turn round.
    const QStringList ascending = {u"0.0"_s, u"5.6"_s,  u"7.4"_s,  u"8.0"_s,  u"8.2"_s,
                                   u"8.9"_s, u"8.10"_s, u"8.11"_s, u"10.0"_s, u"100.0"_s};
    QList<PhpVersion> versions;
    for (const QString &text : ascending)
        versions << *PhpVersion::fromText(text);
    for (qsizetype i = 0; i + 1 < versions.size(); ++i) {
        QVERIFY2(versions[i] < versions[i + 1],
                 qPrintable(ascending[i] + u" < "_s + ascending[i + 1]));
        QVERIFY(versions[i + 1] > versions[i]);
        QVERIFY(versions[i] != versions[i + 1]);
    }
    // Each index from 0 to 9 appears once, so the sorted list can equal the ascending one.
    QList<PhpVersion> shuffled = {versions[6], versions[0], versions[9], versions[5], versions[2],
                                  versions[8], versions[1], versions[7], versions[4], versions[3]};
    std::sort(shuffled.begin(), shuffled.end());
    QCOMPARE(shuffled, versions);
    // These are checked while compiling, so the constructor and the comparison must stay
    // constexpr.
    static_assert(PhpVersion(8, 9) < PhpVersion(8, 10));
    static_assert(PhpVersion(7, 4) < PhpVersion(8, 0));
}

void TstPhpVersion::equalityAndHashing()
{
    // Different texts of one version are one value: one hash entry, one set member.
    const PhpVersion plain = *PhpVersion::fromText(u"8.3"_s);
    const PhpVersion padded = *PhpVersion::fromText(u"08.03"_s);
    const PhpVersion pinned = *PhpVersion::fromPin(u"php@8.3.7\n"_s);
    QCOMPARE(padded, plain);
    QCOMPARE(pinned, plain);
    QCOMPARE(PhpVersion(8, 3), plain);
    QCOMPARE(qHash(padded), qHash(plain));
    // Equal values must hash alike under any seed, since QHash and QSet pass one of their own.
    QCOMPARE(qHash(padded, 17), qHash(plain, 17));

    // Five entries make three members: the first three are all 8.3. 8.30 and 83.0 have the same
    // digits in a row but must stay apart.
    QSet<PhpVersion> set {plain, padded, pinned, PhpVersion(8, 30), PhpVersion(83, 0)};
    QCOMPARE(set.size(), 3);
    QHash<PhpVersion, int> counts;
    for (const QString &text : {u"8.1"_s, u"8.10"_s, u"8.1.0"_s, u"php@8.10"_s, u"81.0"_s})
        ++counts[*PhpVersion::fromPin(text)];
    QCOMPARE(counts.value(PhpVersion(8, 1)), 2);
    QCOMPARE(counts.value(PhpVersion(8, 10)), 2);
    QCOMPARE(counts.value(PhpVersion(81, 0)), 1);
}

void TstPhpVersion::textForm()
{
    QCOMPARE(PhpVersion(8, 3).toString(), u"8.3"_s);
    QCOMPARE(PhpVersion(8, 10).toString(), u"8.10"_s);
    QCOMPARE(PhpVersion(10, 0).toString(), u"10.0"_s);
    // A version made without numbers is 0.0, which is also a text that fromText() accepts, so it
    // cannot serve as a mark for "no version".
    QCOMPARE(PhpVersion().toString(), u"0.0"_s);
    QCOMPARE(PhpVersion(9999, 9999).toString(), u"9999.9999"_s);
}

QTEST_GUILESS_MAIN(TstPhpVersion)
#include "tst_phpversion.moc"
