// SPDX-License-Identifier: GPL-3.0-or-later
// The geometry of the schema diagram and the nodes it is drawn from.
#include "databases/browser/views/erdiagramlayout.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The name serves as the id too, and the primary keys stay empty. Each foreign key maps a column
// to a target text such as "users.id".
TableNode node(const QString &name, const QStringList &columns = {},
               const QMap<QString, QString> &foreignKeys = {})
{
    return {name, name, columns, {}, foreignKeys};
}

// Tables are named t0, t1 and so on, their columns c0, c1 and so on. With columns left at 0 the
// cards have no column rows, which is enough where only the grid is counted.
QList<TableNode> nodes(int count, int columns = 0)
{
    QList<TableNode> list;
    for (int i = 0; i < count; ++i) {
        QStringList names;
        for (int c = 0; c < columns; ++c)
            names << u"c"_s + QString::number(c);
        list << node(u"t"_s + QString::number(i), names);
    }
    return list;
}

} // namespace

// Most tests build nodes by hand, hand them to ERDiagramLayout and compare exact positions. The
// expected numbers rest on a margin of 24, cards 230 wide, gaps of 40 between grid columns and 36
// between grid rows, a header of 38, 26 for each table column and 12 below the last one. A change
// to one of these sizes moves expectations in several tests at once.
class TstERDiagramLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nodesFromTables();
    void grid_data();
    void grid();
    void heightsAndFrames();
    void filter_data();
    void filter();
    void relations_data();
    void relations();
    void layoutLabels();
};

void TstERDiagramLayout::nodesFromTables()
{
    DbTable posts;
    posts.name = u"posts"_s;
    // The random ids cannot disturb the result, as nothing below compares them. The first flag is
    // true for the two columns expected as primary keys.
    posts.columns = {DbColumn {QUuid::createUuid(), u"post_id"_s, u"int"_s, true, false, {}},
                     DbColumn {QUuid::createUuid(), u"tag"_s, u"int"_s, true, false, {}},
                     DbColumn {QUuid::createUuid(), u"user_id"_s, u"int"_s, false, true, {}}};
    // The target table and column are held apart here and joined by a full stop in the node:
    // "users" and "id" become "users.id", the form that relations() takes apart again.
    posts.foreignKeys = {{u"user_id"_s, {u"users"_s, u"id"_s}}};
    posts.rows = {{u"1"_s, u"2"_s, u"3"_s}};
    const TableNode mapped = TableNode::fromTable(posts);
    QCOMPARE(mapped.id, u"posts"_s);
    QCOMPARE(mapped.name, u"posts"_s);
    QCOMPARE(mapped.columns, (QStringList {u"post_id"_s, u"tag"_s, u"user_id"_s}));
    // A composite primary key lists every key column.
    QCOMPARE(mapped.primaryKeys, (QSet<QString> {u"post_id"_s, u"tag"_s}));
    QCOMPARE(mapped.foreignKeys, (QMap<QString, QString> {{u"user_id"_s, u"users.id"_s}}));

    // A table that has only its name must map to a node with empty lists, so that it can still be
    // drawn as a card.
    DbTable unloaded;
    unloaded.name = u"users"_s;
    const TableNode empty = TableNode::fromTable(unloaded);
    QVERIFY(empty.columns.isEmpty() && empty.primaryKeys.isEmpty() && empty.foreignKeys.isEmpty());
}

void TstERDiagramLayout::grid_data()
{
    QTest::addColumn<ERDiagramColumnLayout>("layout");
    QTest::addColumn<int>("tables");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<qreal>("width");

    // The automatic layout takes one column for up to one table, two for two to four, and three
    // from five on. Rows are rounded up: 100 tables in 3 columns need 34.
    const auto automatic = ERDiagramColumnLayout::automatic;
    QTest::newRow("auto, none") << automatic << 0 << 1 << 0 << 700.0;
    QTest::newRow("auto, 1") << automatic << 1 << 1 << 1 << 700.0;
    QTest::newRow("auto, 2") << automatic << 2 << 2 << 1 << 700.0;
    QTest::newRow("auto, 3") << automatic << 3 << 2 << 2 << 700.0;
    QTest::newRow("auto, 4") << automatic << 4 << 2 << 2 << 700.0;
    // Three columns give 24 + 3 * 230 + 2 * 40 + 24 = 818. Two give 548, which is why the rows
    // above stay at the minimum width of 700.
    QTest::newRow("auto, 5") << automatic << 5 << 3 << 2 << 818.0;
    QTest::newRow("auto, 100") << automatic << 100 << 3 << 34 << 818.0;
    // A single row has as many columns as tables, but never fewer than one, even with nothing to
    // show.
    QTest::newRow("single, none") << ERDiagramColumnLayout::single << 0 << 1 << 0 << 700.0;
    QTest::newRow("single, 7") << ERDiagramColumnLayout::single << 7 << 7 << 1 << 1898.0;
    QTest::newRow("2 cols, 1") << ERDiagramColumnLayout::two << 1 << 2 << 1 << 700.0;
    QTest::newRow("3 cols, 10") << ERDiagramColumnLayout::three << 10 << 3 << 4 << 818.0;
    // A fixed layout keeps its column count when there are fewer tables, so one table still gets a
    // canvas four columns wide: 48 + 920 + 120 = 1088.
    QTest::newRow("4 cols, 1") << ERDiagramColumnLayout::four << 1 << 4 << 1 << 1088.0;
}

void TstERDiagramLayout::grid()
{
    QFETCH(ERDiagramColumnLayout, layout);
    QFETCH(int, tables);
    QFETCH(qreal, width);
    const ERDiagramLayout grid(nodes(tables), layout, QString());
    QTEST(grid.columnCount(), "columns");
    QTEST(grid.rowCount(), "rows");
    QCOMPARE(grid.canvasSize().width(), width);
}

void TstERDiagramLayout::heightsAndFrames()
{
    // A card without columns is as high as one with a single column: 38 + 26 + 12 = 76. Three
    // columns give 38 + 78 + 12 = 128.
    QCOMPARE(ERDiagramLayout::nodeHeight(node(u"a"_s)), 76.0);
    QCOMPARE(ERDiagramLayout::nodeHeight(node(u"a"_s, {u"x"_s, u"y"_s, u"z"_s})), 128.0);
    // One row of 128-high cards stays at the minimum height.
    QCOMPARE(ERDiagramLayout(nodes(2, 3), ERDiagramColumnLayout::automatic, QString())
                 .canvasSize()
                 .height(),
             300.0);

    // Rows are as high as their tallest card; rows below follow with the row spacing.
    QList<TableNode> list {node(u"a"_s, {u"1"_s}), node(u"b"_s, QStringList(12, u"x"_s)),
                           node(u"c"_s)};
    // Two columns put a and b in the first grid row and c alone in the second.
    const ERDiagramLayout grid(list, ERDiagramColumnLayout::two, QString());
    QCOMPARE(grid.gridRowHeight(0), 38.0 + 26 * 12 + 12);
    // The second row starts below the tall card b, not below a: 24 + 362 + 36 = 422.
    QCOMPARE(grid.rowOffsets(), (QList<qreal> {24, 24 + 362 + 36}));
    QCOMPARE(grid.nodeFrame(1), QRectF(24 + 230 + 40, 24, 230, 362));
    QCOMPARE(grid.nodeFrame(2), QRectF(24, 422, 230, 76));
    QCOMPARE(grid.canvasSize().height(), 422.0 + 76 + 24);
    // The point lies in the frame of c, which spans 24 to 254 across and 422 to 498 down.
    QCOMPARE(grid.nodeAt({30, 430}), 2);
    // x = 270 falls into the gap between the cards, which runs from 254 to 294, so no node is hit.
    QCOMPARE(grid.nodeAt({270, 30}), std::nullopt);
}

void TstERDiagramLayout::filter_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("empty") << QString() << QStringList {u"users"_s, u"posts"_s, u"tags"_s};
    QTest::newRow("only spaces") << u"   "_s << QStringList {u"users"_s, u"posts"_s, u"tags"_s};
    // The search becomes "user": it finds users by its name and posts by its column user_id, while
    // tags has neither.
    QTest::newRow("by name or column, trimmed, any case")
        << u"  USER "_s << QStringList {u"users"_s, u"posts"_s};
    // "accounts" occurs only in the foreign key target of tags, which is no name or column of a
    // table in the list.
    QTest::newRow("a target text is not searched") << u"accounts"_s << QStringList();
    // The line feed stays in the search text, so nothing matches. QString::trimmed() would remove
    // it and break this row.
    QTest::newRow("line breaks are not trimmed") << u"user\n"_s << QStringList();
}

void TstERDiagramLayout::filter()
{
    QFETCH(QString, search);
    const QList<TableNode> all {
        node(u"users"_s, {u"id"_s}), node(u"posts"_s, {u"id"_s, u"user_id"_s}),
        node(u"tags"_s, {u"id"_s, u"owner"_s}, {{u"owner"_s, u"accounts.id"_s}})};
    QStringList shown;
    for (const TableNode &n : ERDiagramLayout::filteredTables(all, search))
        shown << n.name;
    QTEST(shown, "shown");
}

void TstERDiagramLayout::relations_data()
{
    QTest::addColumn<ERDiagramColumnLayout>("layout");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QList<qreal>>("path"); // start x, y, controls x, x, end x, y

    // Lines attach to the middle of a column's row: margin 24, header 38, half a row 13, so 75 for
    // the first column and 101 for the second.
    const qreal row0 = 24 + 38 + 13; // the source column user_id is row 1 of posts
    const qreal sourceY = row0 + 26;
    // users sits first, posts second; under "Single Row" posts is one grid column to the right.
    QTest::newRow("target to the left, next column")
        << ERDiagramColumnLayout::single << u"users.id"_s
        << QList<qreal> {294, sourceY, 294 - 24, 254 + 24, 254, row0};
    // posts points at itself here. Both ends use its right edge, 294 + 230 = 524, and both
    // controls lie 44 further right, so the curve stays outside the card.
    QTest::newRow("same grid column bows right")
        << ERDiagramColumnLayout::two << u"posts.id"_s
        << QList<qreal> {524, sourceY, 568, 568, 524, row0};
    QTest::newRow("a missing target column anchors on the first row")
        << ERDiagramColumnLayout::single << u"users.nope"_s
        << QList<qreal> {294, sourceY, 270, 278, 254, row0};
    QTest::newRow("no column at all") << ERDiagramColumnLayout::single << u"users"_s
                                      << QList<qreal> {294, sourceY, 270, 278, 254, row0};
    // The empty part before the full stop must not be taken for the table name.
    QTest::newRow("a leading full stop names the table")
        << ERDiagramColumnLayout::single << u".users"_s
        << QList<qreal> {294, sourceY, 270, 278, 254, row0};
    QTest::newRow("unknown table draws nothing")
        << ERDiagramColumnLayout::single << u"nope.id"_s << QList<qreal>();
    QTest::newRow("empty target draws nothing")
        << ERDiagramColumnLayout::single << QString() << QList<qreal>();
}

void TstERDiagramLayout::relations()
{
    QFETCH(ERDiagramColumnLayout, layout);
    QFETCH(QString, target);
    QFETCH(QList<qreal>, path);
    const QList<TableNode> list {
        node(u"users"_s, {u"id"_s, u"name"_s}),
        node(u"posts"_s, {u"id"_s, u"user_id"_s}, {{u"user_id"_s, target}})};
    const QList<ERRelationPath> paths = ERDiagramLayout(list, layout, QString()).relations();
    // An empty path stands for "no relation drawn". The return keeps constFirst() below from
    // running on an empty list.
    if (path.isEmpty()) {
        QVERIFY(paths.isEmpty());
        return;
    }
    QCOMPARE(paths.size(), 1);
    const ERRelationPath &p = paths.constFirst();
    // The extra parentheses keep the commas of the initializer from being read as separate macro
    // arguments.
    QCOMPARE((QList<qreal> {p.start.x(), p.start.y(), p.firstControl.x(), p.secondControl.x(),
                            p.end.x(), p.end.y()}),
             path);
    // Each control shares the height of its end, so the curve leaves and enters the cards
    // horizontally.
    QCOMPARE(p.firstControl.y(), p.start.y());
    QCOMPARE(p.secondControl.y(), p.end.y());
}

void TstERDiagramLayout::layoutLabels()
{
    QStringList labels;
    for (ERDiagramColumnLayout layout : ERDiagramColumnLayouts::all())
        labels << ERDiagramColumnLayouts::label(layout);
    QCOMPARE(labels,
             (QStringList {u"Auto"_s, u"2 Cols"_s, u"3 Cols"_s, u"4 Cols"_s, u"Single Row"_s}));
    // Labels are matched exactly: "auto" in lower case is not "Auto" and gives no layout.
    QCOMPARE(ERDiagramColumnLayouts::fromLabel(u"3 Cols"_s), ERDiagramColumnLayout::three);
    QCOMPARE(ERDiagramColumnLayouts::fromLabel(u"auto"_s), std::nullopt);

    // A target two grid columns to the right (a gap of 310) bends by 124.
    const QList<TableNode> list {node(u"a"_s, {u"x"_s}, {{u"x"_s, u"c.y"_s}}), node(u"b"_s),
                                 node(u"c"_s, {u"y"_s})};
    // The gap runs from 254 to 564, across the card of b. The bend of 124 is two fifths of 310;
    // for neighbours 40 apart the same share would be 16, but relations_data() expects 24 there.
    const ERRelationPath p
        = ERDiagramLayout(list, ERDiagramColumnLayout::single, QString()).relations().constFirst();
    QCOMPARE(p.firstControl.x() - p.start.x(), 124.0);
    QCOMPARE(p.end.x() - p.secondControl.x(), 124.0);
}

QTEST_GUILESS_MAIN(TstERDiagramLayout)
#include "tst_erdiagramlayout.moc"
