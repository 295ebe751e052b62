// SPDX-License-Identifier: GPL-3.0-or-later
// A Laravel application on the distribution's framework package, set up as its developer sets it
// up with the running stack: a database provisioned for it, migrated from the project folder and
// read by its pages as nginx and PHP-FPM serve them, and a dump() of a page shown as a dump.
#include "capture/phpdumps.h"
#include "laravelapp.h"
#include "services/servicestack.h"
#include "waiting.h"

#include "sites/siteenvironmentmanager.h"

#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TstLaravelProject : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aProvisionedProjectIsServedAndDumps();
};

void TstLaravelProject::aProvisionedProjectIsServedAndDumps()
{
    if (!requireProgram(LaravelApp::php) || !requireProgram(LaravelApp::framework)
        || !requireProgram(PhpDumps::varDumper))
        QSKIP("PHP 8.2, the Laravel framework package or Symfony's VarDumper is not installed");
    ServiceStack stack;
    stack.onboardingComplete = true;
    const QString folder = stack.sitesDir() + u"/lara"_s;
    QVERIFY(LaravelApp::copyTo(folder));
    stack.start();
    QVERIFY(stack.startStack());
    std::optional<Site> site;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const Site &candidate : stack.sites->sites())
                if (candidate.name == u"lara"_s)
                    site = candidate;
            return site.has_value();
        }(),
        20000);

    // The settings it came with, and those that send its dumps to the console.
    const QMap<QString, QString> dumps = PhpDumps::settings(quint16(stack.dumpServer.port()));
    QByteArray env = TestFiles::read(folder + u"/.env.example"_s);
    for (auto it = dumps.cbegin(); it != dumps.cend(); ++it)
        env += it.key().toUtf8() + '=' + it.value().toUtf8() + '\n';
    QVERIFY(TestFiles::write(folder + u"/.env"_s, env));

    SiteEnvironmentManager environment(stack.binary, stack.databases, nullptr);
    environment.load(*site);
    QVERIFY(Waiting::succeeds(environment.provisionDatabase(*site, SiteDatabaseEngine::sqlite, u"lara"_s)));
    QCOMPARE(environment.lastError(), std::nullopt);

    const ChildRun migrate = LaravelApp::artisan(folder, {u"migrate"_s, u"--force"_s});
    QVERIFY2(migrate.succeeded(), migrate.stdOut.constData());

    // Served from its public folder, where PHP-FPM runs it.
    const quint16 web = quint16(NginxManager::httpListenPort(stack.config()));
    const QString host = u"lara."_s + stack.config().tld.text();
    const Waiting::HttpReply notes
        = Waiting::httpGetUntil(web, host, u"/notes"_s, "first,second", 30s);
    QVERIFY2(
        notes.body == "first,second",
        qPrintable(QString::number(notes.status) + u' ' + QString::fromUtf8(notes.body.left(400))));
    QCOMPARE(notes.status, 200);

    const Waiting::HttpReply page = Waiting::httpGet(web, host, u"/dump"_s);
    QCOMPARE(page.body, QByteArray("dumped"));
    QTRY_COMPARE_WITH_TIMEOUT(stack.dumpServer.entries().size(), 1, 20000);
    const DumpEntry dump = stack.dumpServer.entries().constFirst();
    QCOMPARE(dump.content,
             u"array:3 [\n"
             u"  \"site\" => \"lara\"\n"
             u"  \"numbers\" => array:2 [\n"
             u"    0 => 1\n"
             u"    1 => 2.5\n"
             u"  ]\n"
             u"  \"nested\" => array:2 [\n"
             u"    \"deep\" => true\n"
             u"    \"none\" => null\n"
             u"  ]\n"
             u"]"_s);
    QCOMPARE(dump.file, QFileInfo(folder + u"/routes/web.php"_s).canonicalFilePath());
    QCOMPARE(dump.line, LaravelApp::dumpLine);
    QCOMPARE(dump.siteName, host);
}

QTEST_GUILESS_MAIN(TstLaravelProject)
#include "tst_laravelproject.moc"
