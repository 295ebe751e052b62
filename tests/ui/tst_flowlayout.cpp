// SPDX-License-Identifier: GPL-3.0-or-later
// A row of items that breaks onto further lines instead of squeezing or cutting them.
#include "ui/flowlayout.h"

#include <QWidget>
#include <QtTest>

// Checks how a flow layout breaks fixed-size items into lines and what sizes it reports. Each test
// builds its own Row, gives the layout a width through place(), then reads the geometry the items
// received. The data-driven test covers widths on both sides of each break, and the last one
// repeats the check with an item hidden.
class TstFlowLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linesFollowTheWidth_data();
    void linesFollowTheWidth();
    void hiddenItemsTakeNoRoom();
};

namespace {

// Items of 100, 60 and 80 pixels, 20 high, 10 apart, with 5 pixels around them.
struct Row
{
    QWidget host;
    // Needs host constructed first, so it must stay declared after it.
    FlowLayout *layout = new FlowLayout(&host, 10, 4);
    QList<QWidget *> items;

    Row()
    {
        layout->setContentsMargins(5, 5, 5, 5);
        for (const int width : {100, 60, 80}) {
            auto *item = new QWidget;
            item->setFixedSize(width, 20);
            layout->addWidget(item);
            items << item;
        }
    }

    // Sets the geometry directly, so the items are placed without showing host or running an event
    // loop.
    void place(int width)
    {
        layout->setGeometry(QRect(0, 0, width, layout->heightForWidth(width)));
    }
};

} // namespace

void TstFlowLayout::linesFollowTheWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("lines"); // the line of each item

    // 5 + 100 + 10 + 60 + 10 + 80 + 5 = 270, an exact fit.
    QTest::newRow("all on one line") << 270 << QList<int> {0, 0, 0};
    QTest::newRow("one pixel short") << 269 << QList<int> {0, 0, 1};
    QTest::newRow("two lines") << 180 << QList<int> {0, 0, 1};
    // The first two need 180, the last two 160.
    QTest::newRow("the first alone") << 169 << QList<int> {0, 1, 1};
    QTest::newRow("one item a line") << 159 << QList<int> {0, 1, 2};
}

void TstFlowLayout::linesFollowTheWidth()
{
    QFETCH(int, width);
    QFETCH(QList<int>, lines);

    Row row;
    row.place(width);
    const int lineCount = lines.constLast() + 1;
    QCOMPARE(row.layout->heightForWidth(width), 10 + lineCount * 20 + (lineCount - 1) * 4);
    for (qsizetype i = 0; i < row.items.size(); ++i) {
        const QRect geometry = row.items.at(i)->geometry();
        // One line down is 24 pixels: 20 of item and 4 of gap.
        QCOMPARE(geometry.top(), 5 + lines.at(i) * 24);
        // QRect::right() is left + width - 1, so a 5 pixel margin ends at width - 6.
        QVERIFY2(geometry.left() >= 5 && geometry.right() <= width - 6,
                 qPrintable(QString::number(i)));
        for (qsizetype j = 0; j < i; ++j)
            QVERIFY(!geometry.intersects(row.items.at(j)->geometry()));
    }
    // What the layout asks for: the widest item at least, one line when there is room.
    QCOMPARE(row.layout->minimumSize(), QSize(110, 30));
    QCOMPARE(row.layout->sizeHint(), QSize(270, 30));
}

void TstFlowLayout::hiddenItemsTakeNoRoom()
{
    Row row;
    row.items.at(0)->hide();
    row.items.at(1)->show();
    row.items.at(2)->show();
    // Exactly 5 + 60 + 10 + 80 + 5: any room kept for the hidden item would break the line.
    row.place(160);
    QCOMPARE(row.items.at(1)->geometry(), QRect(5, 5, 60, 20));
    QCOMPARE(row.items.at(2)->geometry(), QRect(75, 5, 80, 20));
    QCOMPARE(row.layout->minimumSize(), QSize(90, 30));
}

QTEST_MAIN(TstFlowLayout)
#include "tst_flowlayout.moc"
