// SPDX-License-Identifier: GPL-3.0-or-later
// Checking the general settings before they are applied: the folder, the domain and the ports.
#include "settings/generalsettings.h"

#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Checks edited settings the way they are checked before being applied. The port tests pass an
// edit, a webhook port and a list of database services to portConflictMessage, which returns a
// text for a clash or nothing. The other tests call validate, which returns either the checked
// settings or a refusal text, and appliedTo then carries accepted settings into an existing
// config. The helpers here build database rows and reduce a result to its text. The folder test
// behaves differently for root, whose access is not limited by permission bits.
DatabaseServiceModel database(DatabaseKind kind, qint64 port, bool running)
{
    DatabaseServiceModel model;
    model.kind = kind;
    model.port = port;
    model.isRunning = running;
    return model;
}

// Gives an empty string for accepted settings, because get_if returns null when the variant holds
// the other type. Comparing with an empty text therefore asserts acceptance.
QString message(const std::variant<CheckedGeneralSettings, QString> &result)
{
    const QString *text = std::get_if<QString>(&result);
    return text ? *text : QString();
}

} // namespace

class TstGeneralSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void portClashes_data();
    void portClashes();
    void webrootAndDomain();
    void theDomainRule_data();
    void theDomainRule();
    void anUnwritableWebroot();
};

void TstGeneralSettings::portClashes_data()
{
    QTest::addColumn<qint64>("http");
    QTest::addColumn<qint64>("https");
    QTest::addColumn<qint64>("mail");
    QTest::addColumn<qint64>("webhook");
    QTest::addColumn<QList<DatabaseServiceModel>>("databases");
    QTest::addColumn<QString>("expected");

    const QList<DatabaseServiceModel> none;
    QTest::newRow("defaults") << 80LL << 443LL << 1025LL << 9920LL << none << QString();
    // Of the two names in a message, the first belongs to the port checked later. The number is
    // the configured 443, although nginx would serve both at 8443.
    QTest::newRow("both nginx ports 443")
        << 443LL << 443LL << 1025LL << 9920LL << none
        << u"Port 443 conflict: Nginx HTTPS conflicts with Nginx HTTP."_s;
    QTest::newRow("mail on nginx")
        << 8080LL << 8443LL << 8080LL << 9920LL << none
        << u"Port 8080 conflict: Mail SMTP conflicts with Nginx HTTP."_s;
    // The dump server has no column of its own. Its port follows from the mail port, so mail on
    // 9911 puts it on 9912, where the webhook receiver is set as well.
    QTest::newRow("webhook on the dump port")
        << 80LL << 443LL << 9911LL << 9912LL << none
        << u"Port 9912 conflict: Webhook Receiver conflicts with Dump Server."_s;
    QTest::newRow("running database")
        << 8081LL << 8443LL << 9000LL << 9920LL
        << QList {database(DatabaseKind::minio, 9000, true)}
        << u"Port 9000 conflict: Database MinIO conflicts with Mail SMTP."_s;
    // The same ports as in the row above, but a database that is not running occupies no port and
    // causes no clash.
    QTest::newRow("stopped database")
        << 8081LL << 8443LL << 9000LL << 9920LL
        << QList {database(DatabaseKind::minio, 9000, false)} << QString();
    // Three settings share 443, yet only the first pair found is reported.
    QTest::newRow("first clash only")
        << 443LL << 443LL << 443LL << 9920LL << none
        << u"Port 443 conflict: Nginx HTTPS conflicts with Nginx HTTP."_s;
    // nginx serves a port below 1024 at that port plus 8000.
    QTest::newRow("HTTPS on HTTP's real port")
        << 80LL << 8080LL << 1025LL << 9920LL << none
        << u"Port 8080 conflict: Nginx HTTPS conflicts with Nginx HTTP."_s;
    // Nobody configured 8080 twice: HTTP is set to 80 and served at 80 + 8000 = 8080, which the
    // database already uses.
    QTest::newRow("database on HTTP's real port")
        << 80LL << 443LL << 1025LL << 9920LL
        << QList {database(DatabaseKind::reverb, 8080, true)}
        << u"Port 8080 conflict: Database Reverb conflicts with Nginx HTTP."_s;
    // HTTPS on 443 is served at 443 + 8000 = 8443, so mail on 8443 clashes although the configured
    // numbers differ.
    QTest::newRow("mail on HTTPS's real port")
        << 80LL << 443LL << 8443LL << 9920LL << none
        << u"Port 8443 conflict: Mail SMTP conflicts with Nginx HTTPS."_s;
    // Ports from 1024 up are served as they are, so 8080 and 8443 clash with nothing here.
    QTest::newRow("a port nginx serves itself") << 8080LL << 8443LL << 1025LL << 9920LL << none
                                                << QString();
}

void TstGeneralSettings::portClashes()
{
    QFETCH(qint64, http);
    QFETCH(qint64, https);
    QFETCH(qint64, mail);
    QFETCH(qint64, webhook);
    QFETCH(QList<DatabaseServiceModel>, databases);
    QFETCH(QString, expected);
    GeneralSettingsEdit edit;
    edit.nginxPort = http;
    edit.nginxSslPort = https;
    edit.mailSmtpPort = mail;
    // No clash comes back as an empty optional, which is turned into the empty string that the
    // data rows use for it.
    QCOMPARE(GeneralSettings::portConflictMessage(edit, {webhook, databases}).value_or(QString()),
             expected);
}

void TstGeneralSettings::webrootAndDomain()
{
    QTemporaryDir home;
    // Points the home folder at a temporary one, so that "~" in the webroot expands to a place the
    // test controls.
    qputenv("HOME", QFile::encodeName(home.path()));
    QVERIFY(QDir(home.path()).mkpath(u"Sites"_s));
    // An existing regular file, used below to show that a path must be a folder and not merely
    // exist.
    QFile file(home.filePath(u"notes.txt"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));

    GeneralSettingsEdit edit;
    // Blanks and the line break around the path are removed before "~" is expanded, and the domain
    // is trimmed and put in lower case.
    edit.webroot = u"  ~/Sites \n"_s;
    edit.tld = u"  MYSITES "_s;
    const auto accepted = GeneralSettings::validate(edit, {});
    // Checked before std::get, which throws if the variant holds a refusal. The refusal text is
    // shown if the test fails here.
    QVERIFY2(std::holds_alternative<CheckedGeneralSettings>(accepted),
             qPrintable(message(accepted)));
    QCOMPARE(std::get<CheckedGeneralSettings>(accepted).edit.webroot, home.filePath(u"Sites"_s));
    QCOMPARE(std::get<CheckedGeneralSettings>(accepted).tld.text(), u"mysites"_s);

    const QString noFolder = u"Webroot path does not exist or is not a directory."_s;
    const QString badDomain = u"The local domain suffix must be one valid DNS label using "
                              "letters, numbers, or interior hyphens."_s;
    const QList<QPair<QString, QString>> refused {
        {file.fileName(), noFolder},
        {QString(), noFolder},
        {home.filePath(u"missing"_s), noFolder},
    };
    // Starts from the accepted edit and spoils one field, so the refusal can only come from that
    // field.
    for (const auto &[webroot, expected] : refused) {
        GeneralSettingsEdit bad = edit;
        bad.webroot = webroot;
        QCOMPARE(message(GeneralSettings::validate(bad, {})), expected);
    }
    // A hyphen at either end, an empty label, and 64 characters, one more than the 63 that DNS
    // allows in a label.
    for (const QString &tld : {u"-sites"_s, u"sites-"_s, QString(), QString(64, u'a')}) {
        GeneralSettingsEdit bad = edit;
        bad.tld = tld;
        QCOMPARE(message(GeneralSettings::validate(bad, {})), badDomain);
    }
    // A real top-level domain is a valid label: the message says why it is refused.
    GeneralSettingsEdit publicDomain = edit;
    // Typed in capitals, yet the message names ".de": the domain is put in lower case before it is
    // judged.
    publicDomain.tld = u"DE"_s;
    QCOMPARE(message(GeneralSettings::validate(publicDomain, {})),
             u"The local domain suffix \".de\" is a public top-level domain: every .de site on "
             "the internet would open on this computer instead. Choose a name that is not, such as "
             "\"test\"."_s);
    // The folder is checked before the domain, the domain before the ports.
    GeneralSettingsEdit both = edit;
    both.tld = u"-"_s;
    // Equal HTTP and HTTPS ports would be refused too, so getting the domain's message shows that
    // it is checked first.
    both.nginxSslPort = both.nginxPort;
    QCOMPARE(message(GeneralSettings::validate(both, {})), badDomain);
}

void TstGeneralSettings::theDomainRule_data()
{
    QTest::addColumn<QString>("tld");
    QTest::addColumn<QString>("applied"); // empty: refused
    QTest::addColumn<QString>("message");

    const QString label = u"The local domain suffix must be one valid DNS label using letters, "
                          "numbers, or interior hyphens."_s;
    QTest::newRow("reserved com")
        << u"com"_s << QString()
        << u"The local domain suffix \".com\" is a public top-level domain: every .com site on "
           "the internet would open on this computer instead. Choose a name that is not, such as "
           "\"test\"."_s;
    QTest::newRow("on the public suffix list")
        << u"de"_s << QString()
        << u"The local domain suffix \".de\" is a public top-level domain: every .de site on "
           "the internet would open on this computer instead. Choose a name that is not, such as "
           "\"test\"."_s;
    // A dot makes it more than one label, so it gets the general message and not the one about
    // public domains.
    QTest::newRow("two labels") << u"bad..tld"_s << QString() << label;
    QTest::newRow("localhost")
        << u"localhost"_s << QString()
        << u"The local domain suffix \".localhost\" is reserved for names the system resolves "
           "itself. Choose another, such as \"test\"."_s;
    QTest::newRow("default") << u"test"_s << u"test"_s << QString();
    QTest::newRow("typed loosely") << u" Lab\n"_s << u"lab"_s << QString();
}

void TstGeneralSettings::theDomainRule()
{
    QFETCH(QString, tld);
    QFETCH(QString, applied);
    QFETCH(QString, message);
    // A real folder is needed even in a test about domains, because a missing one would be refused
    // first.
    QTemporaryDir webroot;
    GeneralSettingsEdit edit;
    edit.webroot = webroot.path();
    edit.tld = tld;
    const auto checked = GeneralSettings::validate(edit, {});
    // The fetched variable message hides the helper of the same name, so the helper is reached
    // through the global scope.
    QCOMPARE(::message(checked), message);
    // A refused edit holds no checked settings, and std::get below would throw.
    if (applied.isEmpty())
        return;
    AppConfig before;
    // A value the edit does not set. It must come through appliedTo unchanged, which shows that
    // the rest of the config is kept.
    before.nginxWorkers = 3;
    const AppConfig after = std::get<CheckedGeneralSettings>(checked).appliedTo(before);
    QCOMPARE(after.tld.text(), applied);
    QCOMPARE(after.webroot, webroot.path());
    QCOMPARE(after.nginxWorkers, 3);
}

void TstGeneralSettings::anUnwritableWebroot()
{
    // A folder others may read and enter but not write, checked by an unprivileged user: as
    // root the check runs in a child that gives its rights up first.
    QTemporaryDir dir(TestFiles::sharedTempPath() + u"/calvora-webroot-XXXXXX"_s);
    QVERIFY(dir.isValid());
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadOther | QFile::ExeOther);
    GeneralSettingsEdit edit;
    edit.webroot = dir.path();
    edit.tld = u"test"_s;
    const QString expected = u"Calvora needs read and write access to the webroot folder."_s;
    if (::geteuid() != 0) {
        // The user running the test owns the folder, so the owner's own write permission has to go
        // for the check to fail.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        const QString result = message(GeneralSettings::validate(edit, {}));
        // Write access is given back before the comparison, because a failed QCOMPARE leaves the
        // function at once.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(result, expected);
        return;
    }
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The group is changed first, since a process that has given up root may no longer change
        // it. The child leaves through _exit, which runs no destructors, so it neither removes the
        // parent's temporary folder nor reports test results of its own. Its exit code is 0 only
        // if the rights were dropped and the expected refusal came back.
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped && message(GeneralSettings::validate(edit, {})) == expected ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // The exit code is meaningful only if the child ended normally and was not killed by a signal.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

QTEST_GUILESS_MAIN(TstGeneralSettings)
#include "tst_generalsettings.moc"
