// SPDX-License-Identifier: GPL-3.0-or-later
// A start of the whole stack as the application and the tests do it, on the shared managers,
// with the local root certificate trusted on top: the machine that runs it keeps its system
// files, its trust stores, and the home folder (settings, caches, browser databases) of the user
// who runs it.
#include "servicestack.h"
#include "waiting.h"

#include "capture/webhooks/webhookreceiver.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "platform/userdefaults.h"
#include "services/servicemanager.h"
#include "sites/sitemanager.h"
#include "webstack/certificateauthoritymanager.h"
#include "webstack/dnsmasqmanager.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Every entry below `root` (the root too), not following links, with its modification time in
// nanoseconds, its size and its mode. Unreadable folders are listed, not entered.
QMap<QString, QString> listing(const QString &root)
{
    QMap<QString, QString> entries;
    const auto add = [&entries](const QString &path) {
        struct stat st
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return;
        entries.insert(path,
                       u"%1.%2 %3 %4"_s.arg(st.st_mtim.tv_sec)
                           .arg(st.st_mtim.tv_nsec, 9, 10, QChar(u'0'))
                           .arg(st.st_size)
                           .arg(st.st_mode, 0, 8));
    };
    add(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        add(it.next());
    return entries;
}

// The home folder of the user who runs the test. Test programs run with a private HOME, so the
// real one comes from the password database.
QString realHome()
{
    const passwd *user = ::getpwuid(::geteuid());
    return user && user->pw_dir ? QFile::decodeName(user->pw_dir) : QString();
}

// The real home as far as a run could change it: every entry below the folders of settings, data,
// state and trust stores, and the names in the home and in its cache folder (a tool's new cache
// or folder shows up there). Not the contents of other caches, which a build beside the tests
// fills.
QMap<QString, QString> homeListing(const QString &home)
{
    QMap<QString, QString> entries;
    for (const QString &folder : QStringList {home, home + u"/.cache"_s}) {
        const QStringList names = QDir(folder).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names)
            entries.insert(folder + u'/' + name, u"present"_s);
    }
    for (const QString &folder : {u"/.config"_s, u"/.local"_s, u"/.pki"_s, u"/.mozilla"_s})
        entries.insert(listing(home + folder));
    return entries;
}

// The paths that appeared, went away or changed between two listings.
QStringList changes(const QMap<QString, QString> &before, const QMap<QString, QString> &after)
{
    QStringList changed;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) != it.value())
            changed << it.key();
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            changed << it.key();
    }
    return changed;
}

} // namespace

class TstSystemUntouched : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aStackStartLeavesTheMachineAsItWas();
    void cleanupTestCase();

private:
    QTemporaryDir m_sites;
};

void TstSystemUntouched::aStackStartLeavesTheMachineAsItWas()
{
    // Run as root, nothing else would stop the root helper from writing the real files.
    const QStringList watched {u"/etc"_s, u"/usr/local/share/ca-certificates"_s};
    const QString home = realHome();
    QVERIFY(!home.isEmpty());
    QVERIFY2(QDir::homePath() != home, "the test program runs with the user's real HOME");
    QMap<QString, QString> before = homeListing(home);
    for (const QString &root : watched)
        before.insert(listing(root));

    TestFiles::write(m_sites.filePath(u"blog/index.php"_s), "<?php echo 'blog';");
    ConfigStore &store = ConfigStore::shared();
    AppConfig config = store.config();
    config.webroot = m_sites.path();
    config.phpVersions = {PhpVersion(8, 2)};
    config.defaultPhpVersion = PhpVersion(8, 2);
    store.setConfig(config);
    useFreePortsForSharedStack();
    UserDefaults::shared().setValue(u"hasCompletedOnboarding"_s, true);
    SiteManager::shared().setOnboardingCheck([] { return true; });
    // A Composer in place, so that the start-up downloads none.
    const QString composer = BinaryManager::shared().binDir() + u"/composer"_s;
    QVERIFY(TestFiles::write(composer, "#!/bin/sh\nexit 0\n"));
    QVERIFY(QFile::setPermissions(composer, TestFiles::mode0755));

    ServiceManager &services = ServiceManager::shared();
    services.startAll();
    QVERIFY(Waiting::until([&services] { return !services.isProvisioning(); }, 120s));
    // The routing step ran, into the harness's own system root.
    QVERIFY2(PrivilegedHelperManager::shared().isInstalled(),
             qPrintable(services.serviceLog(ServiceManager::systemLogName).join(u'\n')));
    QVERIFY(PrivilegedHelperManager::shared().systemRoot() != u"/"_s);
    QCOMPARE(Waiting::httpGetUntil(quint16(NginxManager::shared().httpListenPort()), u"blog.test"_s,
                                   u"/"_s, "blog")
                 .body,
             QByteArray("blog"));

    // Trusting the root: the store is the harness's, the browsers' databases too. The trust
    // check reads the real bundle, which never learns of this root: that failure is expected.
    bool trusted = false;
    bool finished = false;
    [](bool *trusted, bool *finished) -> QCoro::Task<void> {
        try {
            auto task = CertificateAuthorityManager::shared().trustRootCA();
            co_await std::move(task);
            *trusted = true;
        } catch (const std::exception &) { }
        *finished = true;
    }(&trusted, &finished);
    QVERIFY(Waiting::until([&finished] { return finished; }, 60s));
    QVERIFY(!trusted);
    QVERIFY(QFile::exists(PrivilegedHelperManager::shared().systemRoot()
                          + u"usr/local/share/ca-certificates/calvora-root-ca-%1.crt"_s.arg(
                              ::getuid())));
    if (QFileInfo(u"/usr/bin/certutil"_s).isExecutable())
        QVERIFY(QFile::exists(ConfigStore::defaultBase() + u"/home/.pki/nssdb/cert9.db"_s));

    services.stopAll();
    QMap<QString, QString> after = homeListing(home);
    for (const QString &root : watched)
        after.insert(listing(root));
    const QStringList changed = changes(before, after);
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(u'\n')));
}

void TstSystemUntouched::cleanupTestCase()
{
    ServiceManager &services = ServiceManager::shared();
    (void)Waiting::until([&services] { return !services.isProvisioning(); }, 30s);
    services.stopAll();
}

QTEST_MAIN(TstSystemUntouched)
#include "tst_systemuntouched.moc"
