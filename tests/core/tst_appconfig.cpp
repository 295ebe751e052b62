// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/appconfig.h"
#include "support/phpversiontesting.h"

#include <QDir>
#include <QJsonDocument>
#include <QTest>

// Checks how AppConfig is read from and written to JSON, and the rule for the local domain that
// its tld has to meet. Reading has two paths: fromJsonBytes takes a whole file or refuses it, and
// recoverFromJsonBytes saves what it can from a refused one and reports what fell back to
// defaults. The expected configs start from a default AppConfig with just the differing fields
// set, so the values in defaults() underlie the other tests. The domain tests use the system's
// public suffix list, or a small one parsed from text where exact entries matter.
class TstAppConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults()
    {
        const AppConfig c;
        QCOMPARE(c.webroot, QDir::homePath() + QStringLiteral("/Sites"));
        QCOMPARE(c.tld.text(), QStringLiteral("test"));
        QCOMPARE(c.nginxPort, 80);
        QCOMPARE(c.nginxSslPort, 443);
        QCOMPARE(c.mailSmtpPort, 1025);
        QCOMPARE(c.defaultPhpVersion, PhpVersion(8, 3));
        // The default version 8.3 is itself one of the listed versions.
        QCOMPARE(c.phpVersions,
                 (QList<PhpVersion> {PhpVersion(8, 1), PhpVersion(8, 2), PhpVersion(8, 3),
                                     PhpVersion(8, 4), PhpVersion(8, 5)}));
        QCOMPARE(c.nginxWorkers, 1);
        QVERIFY(c.autoStart);
        QVERIFY(!c.launchAtLogin);
        QVERIFY(c.linkedSitePaths.isEmpty());
        QVERIFY(c.importedSites.isEmpty());
        QVERIFY(c.lastMigrationPaths.isEmpty());
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        // For a refused file this column is only a filler, since decode() compares it when decodes
        // is true and not otherwise.
        QTest::addColumn<AppConfig>("expected");

        // A key that is absent keeps its default, so one key is enough for a valid file.
        AppConfig onlyTld;
        onlyTld.tld = LocalDomain::parse(u"lab"_qs).value();
        QTest::newRow("only tld") << QByteArray(R"({"tld":"lab"})") << true << onlyTld;
        QTest::newRow("empty object") << QByteArray("{}") << true << AppConfig();
        QTest::newRow("nulls take defaults")
            << QByteArray(R"({"autoStart":null,"launchAtLogin":null,"phpVersions":null})") << true
            << AppConfig();
        QTest::newRow("unknown keys ignored")
            << QByteArray(R"({"somethingElse":[1,2],"nginxWorkers":4})") << true << [] {
                   AppConfig c;
                   c.nginxWorkers = 4;
                   return c;
               }();
        // The domain is trimmed and lower-cased, but a port is not checked for range, so -5 comes
        // through. An empty phpVersions stays empty, while null or a missing key would bring back
        // the default list.
        QTest::newRow("values as they stand")
            << QByteArray(R"({"tld":" Lab\n","nginxPort":-5,"phpVersions":[]})") << true << [] {
                   AppConfig c;
                   c.tld = LocalDomain::parse(u"lab"_qs).value();
                   c.nginxPort = -5;
                   c.phpVersions = {};
                   return c;
               }();
        // The key of each entry is the site's path; the version inside stays a text and is not
        // turned into a PhpVersion.
        QTest::newRow("imported site") << QByteArray(
            R"({"importedSites":{"/p/blog":{"name":"blog","phpVersion":"8.2","aliases":["b.test"]}}})")
                                       << true <<
            [] {
                AppConfig c;
                c.importedSites.insert(u"/p/blog"_qs, {u"blog"_qs, u"8.2"_qs, {u"b.test"_qs}});
                return c;
            }();

        // Versions read as pins do; a text that is no version is never served.
        QTest::newRow("version forms")
            << QByteArray(
                   R"({"defaultPhpVersion":"php@8.2.7","phpVersions":["8.10"," 7.4\n","08.03"]})")
            << true << [] {
                   AppConfig c;
                   c.defaultPhpVersion = PhpVersion(8, 2);
                   // The minor part is read as a whole number: 8.10 is minor ten, not one, and
                   // 08.03 is the same as 8.3. Blanks and line breaks around a version are
                   // trimmed.
                   c.phpVersions = {PhpVersion(8, 10), PhpVersion(7, 4), PhpVersion(8, 3)};
                   return c;
               }();
        // Unlike a wrong type, an unusable text does not refuse the file. "latest" leaves the
        // default 8.3 in place, and of the three list items "8" and "../8.3" are dropped, which
        // leaves 8.4 alone.
        QTest::newRow("texts that are no version")
            << QByteArray(R"({"defaultPhpVersion":"latest","phpVersions":["8","8.4","../8.3"]})")
            << true << [] {
                   AppConfig c;
                   c.phpVersions = {PhpVersion(8, 4)};
                   return c;
               }();
        // Versions have to be texts; as JSON numbers 8.10 and 8.1 would be the same value.
        QTest::newRow("version as number")
            << QByteArray(R"({"defaultPhpVersion":8.3})") << false << AppConfig();
        // One item of the wrong type refuses the whole file, where an unusable text would merely
        // be left out.
        QTest::newRow("version item as number")
            << QByteArray(R"({"phpVersions":["8.2",8.3]})") << false << AppConfig();
        // A domain that real DNS answers for, or that is no label, is never served.
        QTest::newRow("reserved domain") << QByteArray(R"({"tld":"dev"})") << false << AppConfig();
        // This row depends on a suffix list that names de: publicSuffixes() shows the same text
        // being accepted when the list is empty.
        QTest::newRow("public domain") << QByteArray(R"({"tld":"de"})") << false << AppConfig();
        QTest::newRow("domain of two labels")
            << QByteArray(R"({"tld":"bad..tld"})") << false << AppConfig();
        // An empty text counts as a value given, so it is refused and not replaced by the default
        // as a missing key is.
        QTest::newRow("empty domain") << QByteArray(R"({"tld":""})") << false << AppConfig();
        QTest::newRow("domain as number") << QByteArray(R"({"tld":7})") << false << AppConfig();
        QTest::newRow("port as string")
            << QByteArray(R"({"nginxPort":"80"})") << false << AppConfig();
        // A fraction is refused rather than rounded or cut to 80.
        QTest::newRow("fractional port")
            << QByteArray(R"({"nginxPort":80.5})") << false << AppConfig();
        QTest::newRow("bool as number") << QByteArray(R"({"autoStart":1})") << false << AppConfig();
        QTest::newRow("array item not text")
            << QByteArray(R"({"linkedSitePaths":["/a",3]})") << false << AppConfig();
        // The fields of an imported site have no defaults to fall back on, so a missing one
        // refuses the file.
        QTest::newRow("imported site without aliases")
            << QByteArray(R"({"importedSites":{"/p":{"name":"x","phpVersion":"8.2"}}})") << false
            << AppConfig();
        // Null stands for the default at the top level, but not inside an imported site.
        QTest::newRow("imported site null aliases") << QByteArray(
            R"({"importedSites":{"/p":{"name":"x","phpVersion":"8.2","aliases":null}}})")
                                                    << false << AppConfig();
        QTest::newRow("not json") << QByteArray("webroot = ~/Sites") << false << AppConfig();
        QTest::newRow("top level array") << QByteArray("[]") << false << AppConfig();
        // No bytes at all is a refusal, while an empty object is a valid file full of defaults.
        QTest::newRow("empty") << QByteArray() << false << AppConfig();
    }

    void decode()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(AppConfig, expected);
        const std::optional<AppConfig> decoded = AppConfig::fromJsonBytes(json);
        QCOMPARE(decoded.has_value(), decodes);
        if (decodes)
            QVERIFY(*decoded == expected);
    }

    void encodeWritesEveryKeyAndRoundTrips()
    {
        AppConfig c;
        c.tld = LocalDomain::parse(u"localdev"_qs).value();
        c.mailSmtpPort = 2525;
        c.linkedSitePaths = {u"/srv/a"_qs, u"/srv/b"_qs};
        // The empty alias list has to be written out as an empty array, because the strict reading
        // refuses a site without aliases.
        c.importedSites.insert(u"/srv/a"_qs, {u"a"_qs, u"8.4"_qs, {}});
        c.lastMigrationPaths = {u"/srv/a"_qs};
        // A double holds every whole number only up to 2^53. Passed through one,
        // 1152921504606846977 would come back as 1152921504606846976 and the comparison at the end
        // would fail.
        c.nginxPort = (qint64(1) << 60) + 1; // survives the trip without rounding

        const QJsonObject json = c.toJson();
        // One key for each of the 13 fields checked in defaults(), those still at their default
        // included. A new field that is saved changes this count.
        QCOMPARE(json.size(), 13);
        // QJsonObject returns its keys sorted, so the expected names are in alphabetical order.
        QCOMPARE(json.value(u"importedSites").toObject().value(u"/srv/a").toObject().keys(),
                 (QStringList {u"aliases"_qs, u"name"_qs, u"phpVersion"_qs}));
        // The trip goes through bytes, as a file would, so the number is also printed and parsed
        // again.
        const QByteArray bytes = QJsonDocument(json).toJson(QJsonDocument::Compact);
        const std::optional<AppConfig> back = AppConfig::fromJsonBytes(bytes);
        QVERIFY(back.has_value());
        QVERIFY(*back == c);
    }

    // A file that the strict reading refuses still gives up everything that can be read.
    void recover_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<AppConfig>("expected");
        // Names the keys that lost their value or a part of it; the order counts in the
        // comparison.
        QTest::addColumn<QStringList>("defaulted");
        // True when a stretch of the text could not be made out, so that the loss cannot be tied
        // to a key.
        QTest::addColumn<bool>("unreadableText");

        // Shared by most rows. The values differ from the defaults (lab for test, false for true,
        // 8080 for 80), so a field lost in recovery shows up.
        AppConfig mine;
        mine.tld = LocalDomain::parse(u"lab"_qs).value();
        mine.autoStart = false;
        mine.nginxPort = 8080;
        mine.linkedSitePaths = {u"/srv/a"_qs, u"/srv/b"_qs};
        mine.importedSites.insert(u"/srv/a"_qs, {u"a"_qs, u"8.2"_qs, {u"x.lab"_qs}});

        // The strict parser refuses the commas after "/srv/b" and after importedSites, yet no
        // value is lost, so nothing is reported as defaulted.
        QTest::newRow("trailing commas")
            << QByteArray(R"({"tld":"lab","autoStart":false,"nginxPort":8080,)"
                          R"("linkedSitePaths":["/srv/a","/srv/b",],)"
                          R"("importedSites":{"/srv/a":{"name":"a","phpVersion":"8.2",)"
                          R"("aliases":["x.lab"]}},})")
            << mine << QStringList() << false;
        // Only the port falls back, to 80. The row with the unquoted key expects the same config.
        AppConfig wrongPort = mine;
        wrongPort.nginxPort = 80;
        // The text "8080" is not converted to a number. The port takes its default and is named,
        // while the fields around it are kept.
        QTest::newRow("one value of the wrong type")
            << QByteArray(R"({"tld":"lab","autoStart":false,"nginxPort":"8080",)"
                          R"("linkedSitePaths":["/srv/a","/srv/b"],)"
                          R"("importedSites":{"/srv/a":{"name":"a","phpVersion":"8.2",)"
                          R"("aliases":["x.lab"]}}})")
            << wrongPort << QStringList {u"nginxPort"_qs} << false;
        // The entry with the bare key is lost and the ones after it are still read. The port is
        // back at 80, but this is told by the flag and not by naming nginxPort.
        QTest::newRow("unquoted key")
            << QByteArray("{\n  \"tld\": \"lab\",\n  nginxPort: 8080,\n  \"autoStart\": false,\n"
                          "  \"linkedSitePaths\": [\"/srv/a\", \"/srv/b\"],\n"
                          "  \"importedSites\": {\"/srv/a\": {\"name\": \"a\", \"phpVersion\": "
                          "\"8.2\", \"aliases\": [\"x.lab\"]}}\n}\n")
            << wrongPort << QStringList() << true;
        // The text for tld never closes on its line. The damage has to stop there: nginxPort on
        // the next line still reads as 8080, and tld alone is defaulted.
        QTest::newRow("missing closing quote")
            << QByteArray("{\"autoStart\": false,\n\"tld\": \"lab,\n\"nginxPort\": 8080,\n"
                          "\"linkedSitePaths\": [\"/srv/a\", \"/srv/b\"],\n"
                          "\"importedSites\": {\"/srv/a\": {\"name\": \"a\", \"phpVersion\": "
                          "\"8.2\", \"aliases\": [\"x.lab\"]}}}")
            <<
            [&] {
                AppConfig c = mine;
                // A default-constructed LocalDomain is what a lost tld falls back to.
                c.tld = LocalDomain();
                return c;
            }()
            << QStringList {u"tld"_qs} << false;
        AppConfig partial;
        partial.linkedSitePaths = {u"/srv/a"_qs};
        partial.importedSites.insert(u"/srv/b"_qs, {u"b"_qs, u"8.3"_qs, {}});
        // Lists are saved entry by entry: the 7 and the site without aliases go, their neighbours
        // stay. Both keys are still named as defaulted, although neither ended up empty.
        QTest::newRow("bad entries dropped one by one")
            << QByteArray(R"({"linkedSitePaths":["/srv/a",7],"importedSites":{)"
                          R"("/srv/a":{"name":"a","phpVersion":"8.2"},)"
                          R"("/srv/b":{"name":"b","phpVersion":"8.3","aliases":[]}}})")
            << partial << QStringList {u"linkedSitePaths"_qs, u"importedSites"_qs} << false;
        // The JSON itself is valid here; what refuses the file is the rule for the domain, and
        // recovery does not let com through either.
        QTest::newRow("refused domain")
            << QByteArray(R"({"tld":"com","autoStart":false,"nginxPort":8080,)"
                          R"("linkedSitePaths":["/srv/a","/srv/b"],)"
                          R"("importedSites":{"/srv/a":{"name":"a","phpVersion":"8.2",)"
                          R"("aliases":["x.lab"]}}})")
            <<
            [&] {
                AppConfig c = mine;
                c.tld = LocalDomain();
                return c;
            }()
            << QStringList {u"tld"_qs} << false;
        // The length must be given because the text starts with a zero byte; without it QByteArray
        // would stop there and the row would test empty input. Recovery still returns a usable
        // config made of defaults.
        QTest::newRow("no object at all")
            << QByteArray("\x00\xff\xfe{\"tld\":", 10) << AppConfig() << QStringList() << true;
    }

    void recover()
    {
        QFETCH(QByteArray, json);
        QFETCH(AppConfig, expected);
        QFETCH(QStringList, defaulted);
        QFETCH(bool, unreadableText);
        // Each row must first fail the strict reading, or it would not show a case that needs
        // recovery.
        QVERIFY(!AppConfig::fromJsonBytes(json).has_value());
        const AppConfig::Recovery recovery = AppConfig::recoverFromJsonBytes(json);
        QVERIFY(recovery.config == expected);
        QCOMPARE(recovery.defaulted, defaulted);
        QCOMPARE(recovery.unreadableText, unreadableText);
        // The reason is checked for being there, not for its wording, even when no value was lost.
        QVERIFY(!recovery.reason.isEmpty());
    }

    // The one rule for the local domain, wherever its text comes from.
    void localDomainRule_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // empty: rejected

        QTest::newRow("trim and lower") << u"  Test \n"_qs << u"test"_qs;
        QTest::newRow("single letter") << u"x"_qs << u"x"_qs;
        QTest::newRow("digits and hyphen") << u"my-lab2"_qs << u"my-lab2"_qs;
        // DNS allows at most 63 bytes in one label, so this row and the next sit on either side of
        // the limit.
        QTest::newRow("63 characters") << QString(63, u'a') << QString(63, u'a');
        QTest::newRow("64 characters") << QString(64, u'a') << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("blanks") << u"   \t"_qs << QString();
        QTest::newRow("leading hyphen") << u"-test"_qs << QString();
        QTest::newRow("trailing hyphen") << u"test-"_qs << QString();
        QTest::newRow("underscore") << u"my_tld"_qs << QString();
        QTest::newRow("dot") << u"my.tld"_qs << QString();
        QTest::newRow("two dots") << u"bad..tld"_qs << QString();
        QTest::newRow("path") << u"../etc"_qs << QString();
        QTest::newRow("quote") << u"te'st"_qs << QString();
        QTest::newRow("markup") << u"<b>x</b>"_qs << QString();
        // Trimming removes line breaks at the ends only; one in the middle is refused.
        QTest::newRow("line break inside") << u"te\nst"_qs << QString();
        // Browsers send the punycode form, so a non-ASCII label would never match.
        QTest::newRow("accented letter") << u"tést"_qs << QString();
        // Names that real DNS answers for would break the resolver setup.
        QTest::newRow("reserved dev") << u"dev"_qs << QString();
        // The text is lower-cased before it is looked up, so capitals do not get a refused name
        // past the rule.
        QTest::newRow("reserved upper") << u"COM"_qs << QString();
        QTest::newRow("reserved localhost") << u"localhost"_qs << QString();
        QTest::newRow("reserved local") << u"Local"_qs << QString();
        QTest::newRow("reserved com") << u"com"_qs << QString();
        QTest::newRow("reserved io") << u"IO"_qs << QString();
        // Every top-level domain of the system's public suffix list, ASCII forms of
        // internationalised ones too; "test" is reserved for testing and in no list.
        QTest::newRow("public de") << u"de"_qs << QString();
        QTest::newRow("public site") << u"Site"_qs << QString();
        QTest::newRow("public internationalised") << u"xn--p1ai"_qs << QString();
        QTest::newRow("test is no public name") << u"test"_qs << u"test"_qs;
    }

    void localDomainRule()
    {
        // Without the list, names such as de would be accepted and their rows would fail with a
        // puzzling message, so a missing package is named first.
        QVERIFY2(
            !PublicSuffixList::system().isEmpty(),
            qPrintable(PublicSuffixList::systemPath() + u" is missing (publicsuffix package)"_qs));
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const std::optional<LocalDomain> domain = LocalDomain::parse(input);
        // A refused text is turned into an empty one to match the expected column.
        QCOMPARE(domain ? domain->text() : QString(), expected);
        // Exactly the texts that parse are refused for no reason.
        QCOMPARE(LocalDomain::refusal(input).has_value(), expected.isEmpty());
        if (domain) // what parses once reads the same again
            QCOMPARE(LocalDomain::parse(domain->text()), domain);
    }

    void publicSuffixes()
    {
        // The list has one line for each form the parser must handle: a comment, a plain name, a
        // wildcard, an exception, text after a blank, a non-ASCII name, an indented marker and a
        // private entry. Only the last label of an entry counts, so co.uk gives uk.
        const PublicSuffixList list = PublicSuffixList::parse(
            "// comment naming zz\n\nde\n*.ck\n!www.ck\nco.uk extra words\n"
            "\xd1\x80\xd1\x84\n  // ===BEGIN PRIVATE DOMAINS===\nblogspot.com\n");
        // The non-ASCII line is found under its punycode form xn--p1ai. The one line that holds
        // com is blogspot.com, below the private marker, so entries there count too.
        for (const char *name : {"de", "ck", "uk", "com", "xn--p1ai"})
            QVERIFY2(list.isTopLevelDomain(QString::fromLatin1(name)), name);
        // None of these is a last label: zz stands in a comment, extra follows a blank, www, co
        // and blogspot come before a dot, and test is in no line.
        for (const char *name : {"zz", "www", "co", "blogspot", "extra", "test"})
            QVERIFY2(!list.isTopLevelDomain(QString::fromLatin1(name)), name);

        // The reason is said; without a list only the built-in names are refused.
        QCOMPARE(LocalDomain::refusal(u"ck"_qs, list)->reason,
                 LocalDomain::Refusal::Reason::publicDomain);
        // The small list has no entry for local, so this refusal comes from the built-in names.
        QCOMPARE(LocalDomain::refusal(u"local"_qs, list)->reason,
                 LocalDomain::Refusal::Reason::reserved);
        QCOMPARE(LocalDomain::refusal(u"a_b"_qs, list)->reason,
                 LocalDomain::Refusal::Reason::malformed);
        // A file that cannot be read gives an empty list and not an error.
        const PublicSuffixList missing = PublicSuffixList::read(u"/nonexistent/list.dat"_qs);
        QVERIFY(missing.isEmpty());
        // With no list to say otherwise, de passes as a local domain.
        QCOMPARE(LocalDomain::parse(u"de"_qs, missing)->text(), u"de"_qs);
        // com is among the built-in names, so it is refused even now, and the reason is still
        // publicDomain and not reserved.
        QCOMPARE(LocalDomain::refusal(u"com"_qs, missing)->reason,
                 LocalDomain::Refusal::Reason::publicDomain);
    }
};

QTEST_GUILESS_MAIN(TstAppConfig)
#include "tst_appconfig.moc"
