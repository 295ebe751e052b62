// SPDX-License-Identifier: GPL-3.0-or-later
// A system library loaded when a feature first needs it: one that loads serves its functions,
// one that cannot says why in words for the user, and never ends the program.
#include "platform/ondemandlibrary.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TstOnDemandLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadError_data();
    void loadError();
    void loadedLibraryServesItsFunctions();
};

void TstOnDemandLibrary::loadError_data()
{
    QTest::addColumn<QByteArray>("fileName");
    QTest::addColumn<QByteArrayList>("functions");
    QTest::addColumn<QString>("error"); // its beginning; empty when it loads

    QTest::newRow("loads") << "libz.so.1"_ba << QByteArrayList {"zlibVersion", "compress2"}
                           << QString();
    QTest::newRow("missing") << "libcalvora-absent.so.7"_ba
                             << QByteArrayList {"zlibVersion", "compress2"}
                             << u"The test library (libcalvora-absent.so.7) cannot be loaded: "_s;
    QTest::newRow("lacks a function")
        << "libz.so.1"_ba << QByteArrayList {"zlibVersion", "calvora_absent"}
        << u"The test library (libz.so.1) is too old or damaged: it has no calvora_absent."_s;
}

void TstOnDemandLibrary::loadError()
{
    QFETCH(QByteArray, fileName);
    QFETCH(QByteArrayList, functions);
    QFETCH(QString, error);

    OnDemandLibrary library(fileName.constData(), "The test library",
                            {functions.at(0).constData(), functions.at(1).constData()});
    const std::optional<QString> &answer = library.loadError();
    if (error.isEmpty()) {
        QVERIFY2(!answer, qPrintable(answer.value_or(QString())));
        return;
    }
    QVERIFY(answer);
    QVERIFY2(answer->startsWith(error), qPrintable(*answer));
    // Asked again, the same answer: the library is not tried anew at every use.
    QCOMPARE(&library.loadError(), &answer);
    QCOMPARE(*library.loadError(), *answer);
}

void TstOnDemandLibrary::loadedLibraryServesItsFunctions()
{
    OnDemandLibrary library("libz.so.1", "The test library", {"zlibVersion"});
    QVERIFY(!library.loadError());
    const auto version = library.function<const char *(*)()>("zlibVersion");
    QVERIFY(version);
    QVERIFY(QByteArray(version()).startsWith('1'));
}

QTEST_GUILESS_MAIN(TstOnDemandLibrary)
#include "tst_ondemandlibrary.moc"
