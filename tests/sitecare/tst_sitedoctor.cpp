// SPDX-License-Identifier: GPL-3.0-or-later
// What kind of project a site folder holds: the first rule that matches decides.
#include "sitecare/sitedoctor.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

// Checks how SiteDoctor::detectProjectType classifies a folder, by laying out real files in
// temporary folders and comparing the type it returns. The data function gives the files and the
// expected type, and the test of the same name runs once for each of its rows. Two more tests take
// manifests that cannot be read as text and folders that do not exist. The enum is declared as a
// metatype because QTest keeps data columns as QVariant-like values looked up by type.
Q_DECLARE_METATYPE(SiteProjectType)

class TstSiteDoctor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void detectProjectType_data();
    void detectProjectType();
    void unreadableManifestIsNoLaravelMarker();
    void missingFolderIsStatic();
};

void TstSiteDoctor::detectProjectType_data()
{
    // Files as "name=content"; a name ending in "/" is a folder.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<SiteProjectType>("expected");

    const auto laravel = SiteProjectType::laravel;
    const auto wordpress = SiteProjectType::wordpress;
    const auto php = SiteProjectType::php;
    const auto plain = SiteProjectType::staticSite;

    QTest::newRow("empty folder") << QStringList {} << plain;
    QTest::newRow("html only") << QStringList {u"index.html=<p>"_s} << plain;
    QTest::newRow("artisan") << QStringList {u"artisan=<?php"_s} << laravel;
    QTest::newRow("artisan beats wordpress")
        << QStringList {u"artisan="_s, u"wp-config.php="_s} << laravel;
    QTest::newRow("manifest requires laravel")
        << QStringList {u"composer.json={\"require\":{\"laravel/framework\":\"^11\"}}"_s}
        << laravel;
    QTest::newRow("manifest in other case")
        << QStringList {u"composer.json={\"require\":{\"Laravel/Framework\":\"^11\"}}"_s}
        << laravel;
    // The manifest here is bare text and no valid JSON, yet it has to count: the marker must be
    // found without a successful JSON parse.
    QTest::newRow("laravel manifest beats wordpress")
        << QStringList {u"composer.json=laravel/framework"_s, u"wp-settings.php="_s} << laravel;
    QTest::newRow("other manifest") << QStringList {u"composer.json={\"require\":{}}"_s} << php;
    QTest::newRow("wp-settings") << QStringList {u"wp-settings.php="_s} << wordpress;
    QTest::newRow("wp-config") << QStringList {u"wp-config.php="_s} << wordpress;
    QTest::newRow("wordpress with a manifest")
        << QStringList {u"wp-config.php="_s, u"composer.json={}"_s} << wordpress;
    QTest::newRow("index.php") << QStringList {u"index.php="_s} << php;
    QTest::newRow("public index") << QStringList {u"public/index.php="_s} << php;
    // Only the folder is made. A public folder counts through the index.php in it, not by itself.
    QTest::newRow("public without index") << QStringList {u"public/"_s} << plain;
    // The name alone decides here: a folder called artisan counts as much as a file.
    QTest::newRow("artisan as a folder") << QStringList {u"artisan/"_s} << laravel;
}

void TstSiteDoctor::detectProjectType()
{
    QFETCH(QStringList, files);
    QFETCH(SiteProjectType, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &entry : files) {
        // Splits at the first "=", so "index.html=<p>" gives the name "index.html" and the content
        // "<p>". Any later "=" stays in the content, since the second section call runs to the end
        // of the entry.
        const QString name = entry.section(u'=', 0, 0);
        const QString path = dir.filePath(name);
        if (name.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        // "public/index.php" needs its parent folder first; for a plain name the parent is the
        // temporary folder, which is there already.
        QDir().mkpath(QFileInfo(path).path());
        QVERIFY(TestFiles::write(path, entry.section(u'=', 1).toUtf8()));
    }
    QCOMPARE(SiteDoctor::detectProjectType(dir.path()), expected);
}

void TstSiteDoctor::unreadableManifestIsNoLaravelMarker()
{
    QTemporaryDir dir;
    // Not UTF-8: the marker in it does not count, but the manifest still makes a PHP project.
    QByteArray bytes = "{\"laravel/framework\": \"\xff\xfe\"}";
    QVERIFY(TestFiles::write(dir.filePath(u"composer.json"_s), bytes));
    QCOMPARE(SiteDoctor::detectProjectType(dir.path()), SiteProjectType::php);

    // A folder in the manifest's place cannot be read either.
    QTemporaryDir other;
    QVERIFY(QDir().mkpath(other.filePath(u"composer.json"_s)));
    QCOMPARE(SiteDoctor::detectProjectType(other.path()), SiteProjectType::php);

    // A FIFO would block the detection for ever; it is no manifest to read.
    QTemporaryDir fifo;
    // mkfifo returns 0 on success. Nothing ever opens the writing end, so a plain blocking open
    // for reading would not return.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo.filePath(u"composer.json"_s)).constData(), 0600), 0);
    QCOMPARE(SiteDoctor::detectProjectType(fifo.path()), SiteProjectType::php);
}

void TstSiteDoctor::missingFolderIsStatic()
{
    QTemporaryDir dir;
    QCOMPARE(SiteDoctor::detectProjectType(dir.filePath(u"gone"_s)), SiteProjectType::staticSite);
    // QDir takes an empty path as the current folder, so the empty string is a case apart from a
    // missing folder; the answer has to be the same.
    QCOMPARE(SiteDoctor::detectProjectType(QString()), SiteProjectType::staticSite);
}

QTEST_GUILESS_MAIN(TstSiteDoctor)
#include "tst_sitedoctor.moc"
