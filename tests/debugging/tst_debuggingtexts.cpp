// SPDX-License-Identifier: GPL-3.0-or-later
// The texts the debugging tools write and read: the managed ini files, the probe answers, the
// diagnostics, the profiler address, and the extension search's rules.
#include "debugging/extensionsearch.h"
#include "debugging/spxmanager.h"
#include "debugging/xdebugmanager.h"

#include "core/processrunner.h"

#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace Qt::StringLiterals;

// Calls static functions of XdebugManager, SpxManager and ExtensionSearch and compares the text or
// path they return, without building a manager. Many tests come in pairs, a _data() function
// filling the rows that the function of the same name fetches. The probe tests expect a refused
// answer to arrive as an exception whose what() is the message. The search tests lay out small
// trees of files, links and shell scripts in temporary folders, and one test runs the generated
// pages through a real PHP.
class TstDebuggingTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void iniFilesMatchGoldenFiles();
    void iniValuesCannotBreakOutOfTheirQuotes_data();
    void iniValuesCannotBreakOutOfTheirQuotes();
    void diagnosticsAreShortAndClean_data();
    void diagnosticsAreShortAndClean();
    void xdebugProbeAnswers_data();
    void xdebugProbeAnswers();
    void spxProbeAnswers_data();
    void spxProbeAnswers();
    void probePagesReportTheirToken();
    void profilerUrlHasRootPathAndKey();
    void scanLooksThreeComponentsDeep();
    void linkedCandidatesAreTestedOnce();
    void phpConfigPrintingBlanksAddsNothing();
};

void TstDebuggingTexts::iniFilesMatchGoldenFiles()
{
    // Compared as whole UTF-8 files, so a changed comment, blank line or final line break in the
    // output fails too.
    QCOMPARE(XdebugManager::xdebugIniContents(u"/usr/lib/php/20220829/xdebug.so"_s,
                                              u"/home/dev/.local/share/Calvora/logs/"
                                              "xdebug-php8.2.log"_s)
                 .toUtf8(),
             TestFiles::read(TestFiles::sourcePath(u"data/debugging/99-calvora-xdebug.ini"_s)));
    QCOMPARE(SpxManager::spxIniContents(
                 u"/home/dev/.local/share/Calvora/config/php/extensions/spx-8.2.so"_s,
                 u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s,
                 u"/home/dev/.local/share/Calvora/spx/8.2"_s)
                 .toUtf8(),
             TestFiles::read(TestFiles::sourcePath(u"data/debugging/99-calvora-spx.ini"_s)));

    // Without an extension line: the build already loads the extension.
    const QString xdebug = XdebugManager::xdebugIniContents(std::nullopt, u"/l.log"_s);
    QVERIFY(!xdebug.contains(u"zend_extension"_s));
    // One line break fewer than with an extension: iniValuesCannotBreakOutOfTheirQuotes() splits
    // the full text into 13 pieces, which is 12 line breaks.
    QCOMPARE(xdebug.count(u'\n'), 11);
    const QString spx = SpxManager::spxIniContents(std::nullopt, u"k"_s, u"/d"_s);
    // The leading line break limits the match to a line that begins with this key.
    QVERIFY(!spx.contains(u"\nextension="_s));
    // The full SPX text splits into 9 pieces, so it has 8 line breaks, and leaving out the
    // extension line makes 7.
    QCOMPARE(spx.count(u'\n'), 7);
    QVERIFY(spx.endsWith(u'\n'));
}

void TstDebuggingTexts::iniValuesCannotBreakOutOfTheirQuotes_data()
{
    QTest::addColumn<QString>("value");
    // The text expected after the equals sign, with its surrounding quotes.
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << u"/opt/x.so"_s << u"\"/opt/x.so\""_s;
    QTest::newRow("quote") << u"/a\"b"_s << u"\"/a\\\"b\""_s;
    // The value ends in a backslash and a quote. The backslash is doubled and the quote gets one
    // of its own, giving three backslashes before the inner quote. Escaping the quote alone would
    // leave two backslashes, which read as one literal backslash, and the quote after them would
    // end the value early.
    QTest::newRow("backslash before quote") << u"/a\\\""_s << u"\"/a\\\\\\\"\""_s;
    // Both kinds of line break are removed and the rest is joined, so the second part stays inside
    // the quoted value and cannot become a setting of its own.
    QTest::newRow("line breaks dropped")
        << u"/a\nextension=evil.so\r"_s << u"\"/aextension=evil.so\""_s;
}

void TstDebuggingTexts::iniValuesCannotBreakOutOfTheirQuotes()
{
    QFETCH(QString, value);
    QFETCH(QString, written);
    // Splitting into lines makes contains() compare whole lines, so nothing may follow the closing
    // quote.
    const QStringList xdebug = XdebugManager::xdebugIniContents(value, value).split(u'\n');
    QVERIFY(xdebug.contains(u"zend_extension="_s + written));
    QVERIFY(xdebug.contains(u"xdebug.log="_s + written));
    const QStringList spx = SpxManager::spxIniContents(value, value, value).split(u'\n');
    QVERIFY(spx.contains(u"extension="_s + written));
    QVERIFY(spx.contains(u"spx.http_key="_s + written));
    QVERIFY(spx.contains(u"spx.data_dir="_s + written));
    // The number of pieces must be the same for every row; a line break that got through from a
    // value would raise it.
    QCOMPARE(xdebug.size(), 13);
    QCOMPARE(spx.size(), 9);
}

void TstDebuggingTexts::diagnosticsAreShortAndClean_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("xdebug");
    QTest::addColumn<QString>("spx");
    QStringList eight;
    for (int i = 1; i <= 8; ++i)
        eight << u"line %1"_s.arg(i);
    // Blank lines are dropped by both cleaners. Xdebug then keeps the last six lines, here 3 to 8,
    // while SPX keeps all eight.
    QTest::newRow("eight lines") << eight.join(u"\n\n"_s)
                                 << u"line 3 line 4 line 5 line 6 line 7 line 8"_s
                                 << eight.join(u' ');
    // Only the Xdebug cleaner removes the colour codes. Both drop the carriage return and the line
    // that holds nothing but blanks.
    QTest::newRow("colour codes") << u"\x1b[31mFatal\x1b[0m: no\r\n  \t\n"_s << u"Fatal: no"_s
                                  << u"\x1b[31mFatal\x1b[0m: no"_s;
    const QString none = u"No diagnostic output was returned."_s;
    QTest::newRow("blank lines only") << u"\n  \n\t\n"_s << none << none;
    // The limits differ: of 2000 characters Xdebug keeps 800 and SPX 1000.
    QTest::newRow("long") << QString(2000, u'x') << QString(800, u'x') << QString(1000, u'x');
}

void TstDebuggingTexts::diagnosticsAreShortAndClean()
{
    QFETCH(QString, output);
    QFETCH(QString, xdebug);
    QFETCH(QString, spx);
    QCOMPARE(XdebugManager::cleanDiagnosticOutput(output), xdebug);
    QCOMPARE(SpxManager::cleanDiagnosticOutput(output), spx);
}

void TstDebuggingTexts::xdebugProbeAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error"); // empty: accepted
    // Builds the JSON a probe page would send. When loaded is false the version is left empty, and
    // the additional "extra" key in each answer shows that unknown keys are accepted.
    const auto answer = [](const char *mode, const char *port, bool loaded = true,
                           const char *token = "T0K") {
        return QByteArray(QByteArray(R"({"token":")") + token
                          + R"(","phpVersion":"8.2.7","loaded":)" + (loaded ? "true" : "false")
                          + R"(,"xdebugVersion":")" + (loaded ? "3.2.0" : "") + R"(","mode":")"
                          + mode + R"(","clientHost":"127.0.0.1","clientPort":")" + port
                          + R"(","extra":1})");
    };
    const QString prefix = u"Xdebug is not active on the selected site. "_s;
    QTest::newRow("debug") << answer("debug,develop", "9003") << QString();
    // The mode is split at the commas and each piece is trimmed, so " debug " still counts as
    // debug.
    QTest::newRow("blanks around pieces") << answer("develop , debug ", "9003") << QString();
    QTest::newRow("not json") << QByteArray("<html>502</html>")
                              << prefix + u"The PHP probe returned an unexpected response."_s;
    QTest::newRow("missing key") << QByteArray(R"({"token":"T0K"})")
                                 << prefix + u"The PHP probe returned an unexpected response."_s;
    // The JSON is valid, but loaded is a string instead of a boolean. That gets the same message
    // as a missing key.
    QTest::newRow("wrong type")
        << answer("debug", "9003").replace("\"loaded\":true", "\"loaded\":\"yes\"")
        << prefix + u"The PHP probe returned an unexpected response."_s;
    QTest::newRow("other token") << answer("debug", "9003", true, "OTHER")
                                 << prefix
            + u"The PHP probe response did not match this test request."_s;
    // Mode and port are empty as well, so the row also shows that a missing extension is reported
    // ahead of those two.
    QTest::newRow("not loaded") << answer("", "", false)
                                << prefix
            + u"The web request reached PHP 8.2.7, but Xdebug was not loaded."_s;
    QTest::newRow("no debug mode") << answer("develop,coverage", "9003")
                                   << prefix + u"Xdebug 3.2.0 loaded without debug mode."_s;
    // Guards against a plain substring search, which would find "debug" inside "debugger".
    QTest::newRow("debugger is not a piece")
        << answer("debugger", "9003") << prefix + u"Xdebug 3.2.0 loaded without debug mode."_s;
    // An empty port is written as N/A in the message.
    QTest::newRow("empty port") << answer("debug", "")
                                << prefix + u"Xdebug is using client port N/A, not 9003."_s;
    QTest::newRow("port 9000") << answer("debug", "9000")
                               << prefix + u"Xdebug is using client port 9000, not 9003."_s;
}

void TstDebuggingTexts::xdebugProbeAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    try {
        const XdebugWebProbe probe = XdebugManager::validateWebProbe(body, u"T0K"_s);
        // Reached only when nothing was thrown, so a row that expects an error fails here. The
        // opposite case, a good answer that is refused, fails in the handler, where the message is
        // compared with an empty string.
        QVERIFY2(error.isEmpty(), "accepted an answer that should fail");
        QCOMPARE(probe.xdebugVersion, u"3.2.0"_s);
    } catch (const std::exception &e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

void TstDebuggingTexts::spxProbeAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    // Unlike the Xdebug helper, this one takes the version separately from loaded, so that a row
    // can claim a loaded extension without a version.
    const auto answer = [](bool loaded, const char *version, const char *enabled, const char *key,
                           const char *token = "T0K") {
        return QByteArray(QByteArray(R"({"token":")") + token
                          + R"(","phpVersion":"8.2.7","loaded":)" + (loaded ? "true" : "false")
                          + R"(,"spxVersion":")" + version + R"(","httpEnabled":")" + enabled
                          + R"(","httpKey":")" + key + R"("})");
    };
    const QString inactive
        = u"SPX loaded, but its local web interface configuration was not active."_s;
    QTest::newRow("active") << answer(true, "0.4.15", "1", "KEY") << QString();
    // Everything but httpKey is present, which shows that the key is required and that its absence
    // is reported as an unexpected response, not as a wrong key.
    QTest::newRow("no http key")
        << QByteArray(R"({"token":"T0K","phpVersion":"8.2","loaded":true,"spxVersion":"1",)"
                      R"("httpEnabled":"1"})")
        << u"The site returned an unexpected response instead of the SPX runtime probe."_s;
    QTest::newRow("other token") << answer(true, "0.4.15", "1", "KEY", "OLD")
                                 << u"The SPX runtime probe response did not match this request."_s;
    // An interface that is switched off and a key other than the expected one give the same
    // message.
    QTest::newRow("interface off") << answer(true, "0.4.15", "0", "KEY") << inactive;
    QTest::newRow("other key") << answer(true, "0.4.15", "1", "OTHER") << inactive;
    // The loaded flag alone is not enough: with an empty version the answer is treated like one
    // where SPX is not loaded.
    QTest::newRow("loaded without version")
        << answer(true, "", "1", "KEY")
        << u"The request reached PHP 8.2.7, but SPX was not loaded."_s;
    QTest::newRow("not loaded") << answer(false, "", "", "")
                                << u"The request reached PHP 8.2.7, but SPX was not loaded."_s;
}

void TstDebuggingTexts::spxProbeAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    try {
        // Gives no result to compare; an accepted answer is one that does not throw.
        SpxManager::validateWebProbe(body, u"T0K"_s, u"KEY"_s);
        QVERIFY2(error.isEmpty(), "accepted an answer that should fail");
    } catch (const std::exception &e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

void TstDebuggingTexts::probePagesReportTheirToken()
{
    // The pages are PHP the real interpreter runs: check that each one prints valid JSON.
    if (!requireProgram(u"/usr/bin/php8.2"_s))
        QSKIP("php8.2 is not installed");
    QTemporaryDir dir;
    for (const QString &page :
         {XdebugManager::probePageText(u"ABC"_s), SpxManager::probePageText(u"ABC"_s)}) {
        QVERIFY(TestFiles::write(dir.filePath(u"p.php"_s), page.toUtf8()));
        // With -n PHP reads no php.ini, so the extensions may well be absent. That is why only the
        // type of loaded is checked below and not its value.
        const ProcessResult result = ProcessRunner::run(
            u"/usr/bin/php8.2"_s, {u"-n"_s, dir.filePath(u"p.php"_s)}, {}, {}, 30);
        QCOMPARE(result.exitCode, 0);
        // Output that is not valid JSON becomes an empty object, and the token comparison then
        // fails.
        const QJsonObject object = QJsonDocument::fromJson(result.stdOut.toUtf8()).object();
        QCOMPARE(object.value(u"token"_s).toString(), u"ABC"_s);
        QVERIFY(object.value(u"loaded"_s).isBool());
    }
    QCOMPARE(XdebugManager::probePageText(u"ABC"_s).count(u'\n'), 11);
    QCOMPARE(SpxManager::probePageText(u"ABC"_s).count(u'\n'), 10);
}

void TstDebuggingTexts::profilerUrlHasRootPathAndKey()
{
    const std::optional<QUrl> url = SpxManager::profilerUrl(u"https://blog.test:8443"_s, u"k3y"_s);
    QVERIFY(url);
    // Port 8443 is kept, and the key comes before the address of the interface in the query.
    QCOMPARE(url->toString(), u"https://blog.test:8443/?SPX_KEY=k3y&SPX_UI_URI=/"_s);
    // The path of the site's address is replaced by the root, not extended.
    QCOMPARE(SpxManager::profilerUrl(u"http://blog.test/some/path"_s, u"k"_s)->path(), u"/"_s);
    QVERIFY(!SpxManager::profilerUrl(u"not a url"_s, u"k"_s));
}

void TstDebuggingTexts::scanLooksThreeComponentsDeep()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(u"root"_s);
    // Counted from the root, /a/b/xdebug.so has three components and is found, while
    // /a/b/c/xdebug.so has four and is not. The last file is near enough but has another name.
    for (const QString &path :
         {u"/xdebug.so"_s, u"/a/b/xdebug.so"_s, u"/a/b/c/xdebug.so"_s, u"/x/other.so"_s})
        QVERIFY(TestFiles::write(root + path, "so"));
    // The first root does not exist and must be passed over without ending the scan.
    QCOMPARE(ExtensionSearch::scanRoots({dir.filePath(u"missing"_s), root}, u"xdebug.so"_s),
             (QStringList {root + u"/xdebug.so"_s, root + u"/a/b/xdebug.so"_s}));
}

void TstDebuggingTexts::linkedCandidatesAreTestedOnce()
{
    QTemporaryDir dir;
    const QString real = dir.filePath(u"real/xdebug.so"_s);
    QVERIFY(TestFiles::write(real, "so"));
    QVERIFY(QFile::link(real, dir.filePath(u"one.so"_s)));
    QVERIFY(QFile::link(real, dir.filePath(u"two.so"_s)));
    QStringList tested;
    // Refusing every candidate keeps the search going to the end of the list. Accepting the first
    // would stop it before the second link, and the duplicate would never come up.
    const auto result = ExtensionSearch::firstLoadable(
        {dir.filePath(u"missing.so"_s), dir.filePath(u"one.so"_s), dir.filePath(u"two.so"_s)},
        [&tested](const QString &path) {
            tested << path;
            return false;
        });
    QVERIFY(!result);
    // Both links lead to one file, which is tested once under its resolved path, and the missing
    // candidate is not tested at all. The expected path is resolved too, because the temporary
    // folder may itself lie behind a link.
    QCOMPARE(tested, QStringList {QFileInfo(real).canonicalFilePath()});
}

void TstDebuggingTexts::phpConfigPrintingBlanksAddsNothing()
{
    QTemporaryDir dir;
    const QString php = dir.filePath(u"php"_s);
    QVERIFY(TestFiles::write(php, "#!/bin/sh\nexit 0\n"));
    // The script lies beside the php file and carries the version in its name, which is where the
    // search is expected to find it.
    QVERIFY(TestFiles::write(dir.filePath(u"php-config8.2"_s), "#!/bin/sh\necho '   '\n"));
    // Both are shell scripts and need the execute permission to be run.
    for (const QString &file : {php, dir.filePath(u"php-config8.2"_s)})
        QVERIFY(QFile::setPermissions(file, TestFiles::mode0755));
    QVERIFY(!ExtensionSearch::phpConfigExtensionDirectory(php, u"8.2"_s));
    QVERIFY(TestFiles::write(dir.filePath(u"php-config8.2"_s), "#!/bin/sh\necho ' /ext '\n"));
    // The blanks around the printed path are trimmed; with the earlier output nothing was left
    // after trimming, so there was no directory to return.
    QCOMPARE(ExtensionSearch::phpConfigExtensionDirectory(php, u"8.2"_s), u"/ext"_s);
}

// No widgets are used, so a QCoreApplication is enough and the tests need no display.
QTEST_GUILESS_MAIN(TstDebuggingTexts)
#include "tst_debuggingtexts.moc"
