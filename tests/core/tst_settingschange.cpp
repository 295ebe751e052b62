// SPDX-License-Identifier: GPL-3.0-or-later
// Edits of the settings laid over whatever is current, and undone without touching the rest.
#include "core/settingschange.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// Records the difference between two configurations as a SettingsChange, then lays it over, or
// takes it back out of, a third one that others have edited in the meantime. Lists are merged
// entry by entry, so an edit to one entry leaves the others alone.
class TstSettingsChange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyEditedFieldsTravel();
    void addedVersionsAreKeptInTextOrder();
    void undoingKeepsWhatOthersChanged();
};

void TstSettingsChange::onlyEditedFieldsTravel()
{
    const AppConfig base;
    AppConfig edited = base;
    // The only field that differs from the base, so the only one the change may carry.
    edited.nginxWorkers = 4;
    const SettingsChange change = SettingsChange::between(base, edited);

    // Meanwhile someone else moved the mail port and linked a site.
    AppConfig current = base;
    current.mailSmtpPort = 2025;
    current.linkedSitePaths = {u"/srv/shop"_s};
    const AppConfig applied = change.appliedTo(current);
    QCOMPARE(applied.nginxWorkers, 4);
    QCOMPARE(applied.mailSmtpPort, 2025);
    QCOMPARE(applied.linkedSitePaths, QStringList {u"/srv/shop"_s});
    QVERIFY(SettingsChange::between(base, base).isEmpty());
}

void TstSettingsChange::addedVersionsAreKeptInTextOrder()
{
    AppConfig current;
    current.phpVersions = {PhpVersion(7, 4), PhpVersion(8, 2), PhpVersion(8, 3)};
    // Text order compares character by character, so "8.10" comes before "8.2" because '1' is less
    // than '2'.
    const AppConfig applied = SettingsChange::addingPhpVersion(PhpVersion(8, 10)).appliedTo(current);
    QCOMPARE(PhpVersion::toStringList(applied.phpVersions),
             (QStringList {u"7.4"_s, u"8.10"_s, u"8.2"_s, u"8.3"_s}));
    // Adding one that is listed changes nothing.
    QCOMPARE(SettingsChange::addingPhpVersion(PhpVersion(8, 2)).appliedTo(current).phpVersions,
             current.phpVersions);
}

void TstSettingsChange::undoingKeepsWhatOthersChanged()
{
    AppConfig before;
    before.phpVersions = {PhpVersion(8, 2)};
    before.linkedSitePaths = {u"/srv/a"_s};
    AppConfig edited = before;
    edited.tld = LocalDomain::parse(u"lab"_s).value();
    edited.phpVersions.append(PhpVersion(8, 4));
    edited.linkedSitePaths = {};
    const SettingsChange change = SettingsChange::between(before, edited);

    // At this point the versions are 8.2 and 8.4, no site is linked and the tld is "lab".
    AppConfig reached = change.appliedTo(before);
    // Stored by others while the change was being applied.
    reached.phpVersions.append(PhpVersion(7, 4));
    reached.linkedSitePaths.append(u"/srv/b"_s);
    reached.nginxWorkers = 3;

    const AppConfig undone = change.revertedIn(reached, before);
    QCOMPARE(undone.tld, before.tld);
    // Only the 8.4 that the change added goes. The 7.4 stored by others stays, and the list is not
    // sorted again.
    QCOMPARE(PhpVersion::toStringList(undone.phpVersions), (QStringList {u"8.2"_s, u"7.4"_s}));
    // The removed "/srv/a" comes back behind the "/srv/b" that was added since.
    QCOMPARE(undone.linkedSitePaths, (QStringList {u"/srv/b"_s, u"/srv/a"_s}));
    QCOMPARE(undone.nginxWorkers, 3);
}

QTEST_GUILESS_MAIN(TstSettingsChange)
#include "tst_settingschange.moc"
