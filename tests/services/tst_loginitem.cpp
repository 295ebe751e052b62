// SPDX-License-Identifier: GPL-3.0-or-later
// The login item as an autostart entry of the desktop session.
#include "services/loginitemmanager.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using Status = LoginItemManager::Status;

// Checks turning the login item on and off, and the quoting of its Exec line, against files in a
// temporary folder. The program, the autostart folder and the entry all get their paths from
// m_dir, which init() replaces before every test row, so no row sees another's files. The
// setEnabled rows first put an entry on disk, then build a manager over it and compare its status
// before and after the switch. The quoting rows need no entry on disk: they pass text straight
// from entryText() to execProgram().
class TstLoginItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void setEnabled_data();
    void setEnabled();
    void aFailedRegistrationKeepsTheStatus();
    void execQuotingRoundTrips_data();
    void execQuotingRoundTrips();

private:
    QString program() const { return m_dir->filePath(u"bin/Calvora"_s); }
    QString autostart() const { return m_dir->filePath(u"autostart"_s); }
    QString entry() const { return autostart() + u"/calvora.desktop"_s; }
    // Returns void because QVERIFY leaves the function with a bare return when it fails.
    void writeEntry(const QByteArray &text) { QVERIFY(TestFiles::write(entry(), text)); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TstLoginItem::init()
{
    // Replacing the pointer deletes the previous row's folder along with everything in it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(TestFiles::write(program(), "#!/bin/sh\n"));
    QFile::setPermissions(program(), TestFiles::mode0755);
}

void TstLoginItem::setEnabled_data()
{
    QTest::addColumn<QString>("existing"); // "", "ours", "hidden", "gone", "disabled"
    QTest::addColumn<Status>("before");
    QTest::addColumn<bool>("wanted");
    QTest::addColumn<Status>("after");
    QTest::addColumn<bool>("fileAfter");

    QTest::newRow("on from nothing")
        << u""_s << Status::notRegistered << true << Status::enabled << true;
    QTest::newRow("on while enabled")
        << u"ours"_s << Status::enabled << true << Status::enabled << true;
    QTest::newRow("off while enabled")
        << u"ours"_s << Status::enabled << false << Status::notRegistered << false;
    QTest::newRow("off from nothing")
        << u""_s << Status::notRegistered << false << Status::notRegistered << false;
    // Here a file exists but does not count as registered, so switching on has to change its
    // content, not just find it there.
    QTest::newRow("on over a hidden entry")
        << u"hidden"_s << Status::notRegistered << true << Status::enabled << true;
    QTest::newRow("on over a switched-off entry")
        << u"disabled"_s << Status::notRegistered << true << Status::enabled << true;
    QTest::newRow("on over a vanished program")
        << u"gone"_s << Status::notFound << true << Status::enabled << true;
    // The entry names a program other than program(), so switching off must leave both the file
    // and the status as they were.
    QTest::newRow("off leaves a vanished program's entry")
        << u"gone"_s << Status::notFound << false << Status::notFound << true;
}

void TstLoginItem::setEnabled()
{
    QFETCH(QString, existing);
    QFETCH(Status, before);
    QFETCH(bool, wanted);
    QFETCH(Status, after);
    QFETCH(bool, fileAfter);

    // Each variant starts from the manager's own text, so the hidden and disabled entries differ
    // from a working one in a single key.
    const QByteArray ours = LoginItemManager::entryText(program()).toUtf8();
    if (existing == u"ours"_s)
        writeEntry(ours);
    else if (existing == u"hidden"_s)
        writeEntry(ours + "Hidden=true\n");
    else if (existing == u"disabled"_s)
        writeEntry(QByteArray(ours).replace("X-GNOME-Autostart-enabled=true",
                                            "X-GNOME-Autostart-enabled=false"));
    else if (existing == u"gone"_s)
        writeEntry(LoginItemManager::entryText(m_dir->filePath(u"old/Calvora"_s)).toUtf8());

    // Built only after the entry is written, because status() is compared straight away with what
    // is on disk.
    LoginItemManager manager(autostart(), program());
    QCOMPARE(manager.status(), before);
    manager.setEnabled(wanted);
    QCOMPARE(manager.status(), after);
    // The status the manager reports must agree with a fresh reading.
    QCOMPARE(manager.readStatus(), after);
    QCOMPARE(QFile::exists(entry()), fileAfter);
    // Only for enabled rows: the "gone" entry that stays behind still names old/Calvora and would
    // not match program().
    if (after == Status::enabled) {
        QCOMPARE(LoginItemManager::execProgram(QString::fromUtf8(TestFiles::read(entry()))),
                 program());
        QVERIFY(!TestFiles::read(entry()).contains("Hidden=true"));
    }
}

void TstLoginItem::aFailedRegistrationKeepsTheStatus()
{
    // A file where the autostart folder should be.
    QVERIFY(TestFiles::write(autostart(), "not a folder"));
    LoginItemManager manager(autostart(), program());
    QCOMPARE(manager.status(), Status::notRegistered);
    // With a plain file at that path no entry can be created inside it, so the call must throw,
    // and the status must not run ahead to enabled.
    QVERIFY_THROWS_EXCEPTION(LoginItemError, manager.setEnabled(true));
    QCOMPARE(manager.status(), Status::notRegistered);
}

void TstLoginItem::execQuotingRoundTrips_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec"); // the Exec line's value
    QTest::newRow("plain") << u"/opt/Calvora/Calvora"_s << u"/opt/Calvora/Calvora"_s;
    QTest::newRow("blank") << u"/home/jo doe/Apps/Calvora"_s << u"\"/home/jo doe/Apps/Calvora\""_s;
    // Two layers of escaping add up. Quoting puts a backslash before the quote, backtick, dollar
    // and backslash, then the string value doubles every backslash: a quote ends up behind two
    // backslashes, and the single backslash becomes four.
    QTest::newRow("shell characters")
        << u"/tmp/a\"b`c$d\\e/Calvora"_s << u"\"/tmp/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e/Calvora\""_s;
    QTest::newRow("tilde") << u"/tmp/~x/Calvora"_s << u"\"/tmp/~x/Calvora\""_s;
    // A percent sign is doubled so that %u is not read as a field code; it does not call for
    // quotes.
    QTest::newRow("field code look-alike") << u"/tmp/100%u/Calvora"_s << u"/tmp/100%%u/Calvora"_s;
}

void TstLoginItem::execQuotingRoundTrips()
{
    QFETCH(QString, path);
    QFETCH(QString, exec);
    const QString text = LoginItemManager::entryText(path);
    // Quoted only where a reserved character asks for it.
    QVERIFY2(text.contains(u"\nExec="_s + exec + u'\n'), qPrintable(text));
    // Reading the entry back must undo both the quoting and the doubled percent sign.
    QCOMPARE(LoginItemManager::execProgram(text), path);
    // One line per key: nothing in a path can start a key of its own.
    QCOMPARE(text.count(u"\nExec="_s), 1);
    QVERIFY(!text.contains(u"%u\""_s));
}

QTEST_GUILESS_MAIN(TstLoginItem)
#include "tst_loginitem.moc"
