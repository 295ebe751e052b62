// SPDX-License-Identifier: GPL-3.0-or-later
// The glyphs parsed on a pool thread while the desktop starts: asked for before the application
// object exists (as the start does), they leave the main thread the application's, and every
// symbol draws the same whether it was parsed where it is drawn or arrived from the pool.
#include "ui/icons.h"

#include <QApplication>
#include <QImage>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

namespace {

QStringList &warnings()
{
    static QStringList seen;
    return seen;
}

// What Qt says of objects and threads (an application made outside the main thread, an object
// moved by a thread it does not belong to).
void recordWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && message.contains(u"thread", Qt::CaseInsensitive))
        warnings() << message;
}

QImage drawn(const QString &symbol)
{
    return Icons::pixmap(symbol, Qt::black, 24).toImage();
}

bool isBlank(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
        }
    }
    return true;
}

} // namespace

class TstIconsBackground : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void applicationKeepsTheMainThread()
    {
        QCOMPARE(QCoreApplication::instance()->thread(), QThread::currentThread());
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings().join(u'\n')));
    }

    void everySymbolDrawsAliveWhicheverThreadParsedIt()
    {
        // Half drawn now, perhaps before the pool is done: those are parsed here.
        const QStringList symbols = Icons::symbols();
        QHash<QString, QImage> early;
        for (qsizetype i = 0; i < symbols.size(); i += 2)
            early.insert(symbols.at(i), drawn(symbols.at(i)));

        QThreadPool::globalInstance()->waitForDone();
        for (const QString &symbol : symbols) {
            const QImage image = drawn(symbol);
            QVERIFY2(!isBlank(image), qPrintable(symbol));
            if (early.contains(symbol))
                QCOMPARE(image, early.value(symbol));
        }
        // An unknown name draws the placeholder, parsed in the pool with the rest.
        QVERIFY(!isBlank(drawn(QStringLiteral("no.such.symbol"))));
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings().join(u'\n')));
    }
};

int main(int argc, char *argv[])
{
    qInstallMessageHandler(recordWarnings);
    Icons::parseInBackground();
    QApplication app(argc, argv);
    TstIconsBackground test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_iconsbackground.moc"
