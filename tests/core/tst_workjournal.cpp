// SPDX-License-Identifier: GPL-3.0-or-later
// The work journal: a folder made through it goes with its record when its work ends, and a
// sweep removes only a folder that a killed run left and that the journal proves its own. Links
// are never followed out: the folder outside that they point to is checked after every case.
#include "core/workjournal.h"
#include "journalholder.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

bool present(const QString &path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// What a run puts in its work folder: files, a folder, and links to the folder outside.
void fill(const QString &work, const QString &outside)
{
    QDir().mkpath(work + u"/nested/deeper"_s);
    TestFiles::write(work + u"/a.txt"_s, "a");
    TestFiles::write(work + u"/nested/deeper/b.txt"_s, "b");
    QFile::link(outside, work + u"/out"_s);
    QFile::link(outside + u"/keep.txt"_s, work + u"/nested/keep.txt"_s);
}

} // namespace

class TstWorkJournal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void finishedWorkLeavesNothing();
    void sweep_data();
    void sweep();
    void aLinkedParentIsNotFollowed_data();
    void aLinkedParentIsNotFollowed();

private:
    QStringList records() const;

    std::optional<QTemporaryDir> m_dir;
    QString m_outside;
    QString m_sites;
    QString m_work;
    std::optional<WorkJournal> m_journal;
};

void TstWorkJournal::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_outside = m_dir->filePath(u"outside"_s);
    QDir().mkpath(m_outside);
    TestFiles::write(m_outside + u"/keep.txt"_s, "keep");
    m_sites = m_dir->filePath(u"Sites"_s);
    m_work = m_sites + u"/.work"_s;
    QDir().mkpath(m_sites);
    m_journal.emplace(m_dir->filePath(u"data/work-journal"_s));
}

QStringList TstWorkJournal::records() const
{
    return QDir(m_journal->folder()).entryList(QDir::Files | QDir::Hidden);
}

void TstWorkJournal::finishedWorkLeavesNothing()
{
    {
        const WorkJournal::Folder work(*m_journal, m_sites, m_work, u"staging"_s);
        QCOMPARE(work.path(), m_work);
        QCOMPARE(TestFiles::mode(m_work), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(TestFiles::mode(m_journal->folder()),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The record names the folder, its kind and the token its owner file carries.
        QCOMPARE(records().size(), 1);
        const QJsonObject record
            = QJsonDocument::fromJson(
                  TestFiles::read(m_journal->folder() + u'/' + records().first()))
                  .object();
        QCOMPARE(record.value(u"path"_s).toString(), m_work);
        QCOMPARE(record.value(u"base"_s).toString(), m_sites);
        QCOMPARE(record.value(u"kind"_s).toString(), u"staging"_s);
        const QByteArray token = TestFiles::read(m_work + u"/.calvora-owner"_s);
        QCOMPARE(token.size(), 32);
        QCOMPARE(record.value(u"token"_s).toString().toLatin1(), token);
        fill(m_work, m_outside);

        // Held by this very process: a sweep leaves it.
        QCOMPARE(m_journal->sweep({u"staging"_s}), QStringList());
        QVERIFY(QFileInfo::exists(m_work + u"/a.txt"_s));
        // A folder that already stands is never taken over.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 WorkJournal::Folder(*m_journal, m_sites, m_work, u"staging"_s));
        QCOMPARE(records().size(), 1);
    }
    QVERIFY(!present(m_work));
    QCOMPARE(records(), QStringList());
    QCOMPARE(TestFiles::read(m_outside + u"/keep.txt"_s), QByteArray("keep"));
}

void TstWorkJournal::sweep_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<bool>("recordKept");
    QTest::newRow("killed run") << u"kill"_s << true << false;
    QTest::newRow("run still going") << u"none"_s << false << true;
    QTest::newRow("another token") << u"token"_s << false << false;
    QTest::newRow("owner file gone") << u"no owner"_s << false << false;
    QTest::newRow("owner file a link to the token") << u"owner link"_s << false << false;
    QTest::newRow("folder swapped for a link") << u"folder link"_s << false << false;
    QTest::newRow("folder gone") << u"gone"_s << false << false;
    QTest::newRow("another kind swept") << u"kind"_s << false << true;
}

void TstWorkJournal::sweep()
{
    QFETCH(QString, change);
    QFETCH(bool, removed);
    QFETCH(bool, recordKept);

    JournalHolder holder(*m_journal, m_sites, m_work, u"staging"_s);
    QVERIFY(holder.isHolding());
    fill(m_work, m_outside);
    const QString owner = m_work + u"/.calvora-owner"_s;
    const QByteArray token = TestFiles::read(owner);
    QCOMPARE(records().size(), 1);
    if (change != u"none")
        holder.kill();

    const QString moved = m_dir->filePath(u"moved"_s);
    if (change == u"token") {
        QVERIFY(TestFiles::write(owner, QByteArray(32, 'a')));
    } else if (change == u"no owner") {
        QVERIFY(QFile::remove(owner));
    } else if (change == u"owner link") {
        TestFiles::write(m_outside + u"/token"_s, token);
        QVERIFY(QFile::remove(owner));
        QVERIFY(QFile::link(m_outside + u"/token"_s, owner));
    } else if (change == u"folder link") {
        QVERIFY(QDir().rename(m_work, moved));
        QVERIFY(QFile::link(moved, m_work));
    } else if (change == u"gone") {
        QVERIFY(QDir(m_work).removeRecursively());
    }

    const QStringList kinds {change == u"kind" ? u"extraction"_s : u"staging"_s};
    QCOMPARE(m_journal->sweep(kinds), removed ? QStringList {m_work} : QStringList());
    QCOMPARE(present(m_work), !removed && change != u"gone");
    if (change == u"folder link") {
        QVERIFY(QFileInfo(m_work).isSymLink());
        QVERIFY(QFileInfo::exists(moved + u"/nested/deeper/b.txt"_s));
    } else if (!removed && change != u"gone") {
        QVERIFY(QFileInfo::exists(m_work + u"/nested/deeper/b.txt"_s));
    }
    QCOMPARE(records().size(), recordKept ? 1 : 0);
    QCOMPARE(TestFiles::read(m_outside + u"/keep.txt"_s), QByteArray("keep"));
    QCOMPARE(TestFiles::read(m_outside + u"/token"_s).isEmpty(), change != u"owner link");
}

void TstWorkJournal::aLinkedParentIsNotFollowed_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("sweep after a killed run") << true;
    QTest::newRow("end of the run") << false;
}

// A folder on the way to a work folder is swapped for a link to a user's folder that holds a
// copy of the work folder, owner file and token included, and a file of the user's: neither the
// sweep nor the end of the run reaches through the link, and the work folder is never made
// through one.
void TstWorkJournal::aLinkedParentIsNotFollowed()
{
    QFETCH(bool, killed);
    const QString parent = m_sites + u"/viaLink"_s;
    QVERIFY(QDir().mkpath(parent));
    const QString work = parent + u"/.staging-X"_s;
    std::optional<JournalHolder> holder;
    std::optional<WorkJournal::Folder> folder;
    if (killed) {
        holder.emplace(*m_journal, m_sites, work, u"staging"_s);
        QVERIFY(holder->isHolding());
    } else {
        folder.emplace(*m_journal, m_sites, work, u"staging"_s);
    }
    fill(work, m_outside);
    const QByteArray token = TestFiles::read(work + u"/.calvora-owner"_s);
    QCOMPARE(token.size(), 32);
    if (holder)
        holder->kill();

    const QString user = m_dir->filePath(u"user"_s);
    const QString copy = user + u"/.staging-X"_s;
    QVERIFY(QDir().mkpath(copy));
    QVERIFY(TestFiles::write(copy + u"/.calvora-owner"_s, token));
    QVERIFY(TestFiles::write(copy + u"/a.txt"_s, "a"));
    QVERIFY(TestFiles::write(copy + u"/thesis.txt"_s, "chapter one"));
    const QString moved = m_dir->filePath(u"moved"_s);
    QVERIFY(QDir().rename(parent, moved));
    QVERIFY(QFile::link(user, parent));

    if (killed)
        QCOMPARE(m_journal->sweep({u"staging"_s}), QStringList());
    else
        folder.reset();
    QCOMPARE(TestFiles::read(copy + u"/thesis.txt"_s), QByteArray("chapter one"));
    QCOMPARE(TestFiles::read(copy + u"/.calvora-owner"_s), token);
    QVERIFY(QFileInfo::exists(moved + u"/.staging-X/nested/deeper/b.txt"_s));
    QCOMPARE(TestFiles::read(m_outside + u"/keep.txt"_s), QByteArray("keep"));
    // The sweep forgets a folder it cannot reach as it was made; the run leaves its record
    // for the sweep to settle.
    QCOMPARE(records().size(), killed ? 0 : 1);
    QCOMPARE(m_journal->sweep({u"staging"_s}), QStringList());
    QCOMPARE(records(), QStringList());
    QCOMPARE(TestFiles::read(copy + u"/thesis.txt"_s), QByteArray("chapter one"));

    // Nor is a work folder made through the link.
    QVERIFY_THROWS_EXCEPTION(
        std::runtime_error,
        WorkJournal::Folder(*m_journal, m_sites, parent + u"/.other"_s, u"staging"_s));
    QVERIFY(!present(user + u"/.other"_s));
    QCOMPARE(records(), QStringList());
}

QTEST_GUILESS_MAIN(TstWorkJournal)
#include "tst_workjournal.moc"
