// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/embeddedtoolwrapper.h"
#include "app/views/toolspaneview.h"
#include "core/navigation.h"
#include "ui/icons.h"
#include "ui/wrappinglabel.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

// Checks the developer tools grid and the bar around an opened tool by building real widgets and
// reading back their geometry, labels and navigation state. The card table is pinned first, in
// content and order, and the grid tests then take their expected cards from it. Each widget test
// makes its own NavigationState, hands it to the pane or wrapper, and reads the selected section
// from it after a click. Tests that measure positions or click wait until the window is exposed.
// Some also leave a picture beside the test program.
Q_DECLARE_METATYPE(QList<AppSection>)

namespace {

// Keeps the order of pane.cards(), so a comparison with the result checks the order of the cards
// as well as which ones are there.
QList<AppSection> shownSections(const ToolsPaneView &pane)
{
    QList<AppSection> sections;
    for (const ToolCard *card : pane.cards())
        sections.append(card->info().section);
    return sections;
}

// Built from the table rather than written out, so a tool added there reaches the full-grid tests
// without a change here.
QSet<AppSection> allTools()
{
    QSet<AppSection> all;
    for (const ToolCardInfo &info : ToolsPaneView::cardTable())
        all.insert(info.section);
    return all;
}

// A tool whose name follows what it shows, as the database browser's follows its engine.
class SelfTitledTool final : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString toolTitle READ toolTitle NOTIFY toolTitleChanged)

public:
    QString toolTitle() const { return m_title; }
    void setToolTitle(const QString &title)
    {
        // The title is stored before the signal goes out, so a listener that reads the property
        // again instead of using the argument gets the new title too.
        m_title = title;
        Q_EMIT toolTitleChanged(title);
    }

Q_SIGNALS:
    void toolTitleChanged(const QString &title);

private:
    // Set from construction, so a wrapper can read a title before any toolTitleChanged has been
    // emitted.
    QString m_title = QStringLiteral("PostgreSQL Browser");
};

// The picture is for looking at: the result of save() is not checked, so a directory that cannot
// be written does not fail a test. A later run overwrites the file of the same name.
void savePicture(QWidget &widget, const QString &name)
{
    widget.grab().save(QCoreApplication::applicationDirPath() + u'/' + name);
}

} // namespace

class TstToolsPane : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tableHasEveryToolOnceWithAGlyph();
    // Qt Test runs the slot with the _data suffix before the test of the same name, then runs that
    // test once per row.
    void gridShowsRegisteredToolsInTableOrder_data();
    void gridShowsRegisteredToolsInTableOrder();
    void clickingAnywhereOnACardSelectsItsSection();
    void narrowPaneKeepsTwoColumnsAndFixedTiles();
    void wrapperBarShowsToolAndBackReturnsToGrid();
    void wrapperBarFollowsAToolThatNamesItself();
};

void TstToolsPane::tableHasEveryToolOnceWithAGlyph()
{
    // Written out by hand, so that a tool missing, repeated or moved in the table fails the
    // comparison below. A new tool has to be added here at its place in the table.
    const QList<AppSection> expected = {
        AppSection::mailbox,       AppSection::dumps,       AppSection::inspector,
        AppSection::webhooks,      AppSection::tinker,      AppSection::templates,
        AppSection::dbBrowser,     AppSection::logs,        AppSection::teamSync,
        AppSection::projectHealth, AppSection::diagnostics,
    };
    QList<AppSection> sections;
    for (const ToolCardInfo &info : ToolsPaneView::cardTable()) {
        sections.append(info.section);
        QVERIFY2(Icons::contains(info.symbol), qPrintable(info.symbol));
        QVERIFY(!info.title.isEmpty());
        QVERIFY(!info.subtitle.isEmpty());
    }
    QCOMPARE(sections, expected);
    QVERIFY(Icons::contains(QStringLiteral("chevron.right")));
    QVERIFY(Icons::contains(QStringLiteral("chevron.left")));
    // The positions count from zero in the list above: 1 is dumps, 7 is logs. A table of another
    // length has already ended the test at the comparison of sections, so at(7) stays in range.
    QCOMPARE(ToolsPaneView::cardTable().at(1).title, QStringLiteral("Dumps Console"));
    QCOMPARE(ToolsPaneView::cardTable().at(7).title, QStringLiteral("Logs Viewer"));
    QCOMPARE(ToolsPaneView::cardTable().at(7).symbol, QStringLiteral("text.alignleft"));
}

void TstToolsPane::gridShowsRegisteredToolsInTableOrder_data()
{
    QTest::addColumn<QSet<AppSection>>("available");
    QTest::addColumn<QList<AppSection>>("shown");

    // Ties the default set to the logs card alone; making another tool available by default means
    // changing this row.
    QTest::newRow("today") << ToolsPaneView::defaultAvailableTools()
                           << QList<AppSection> {AppSection::logs};
    QTest::newRow("none") << QSet<AppSection> {} << QList<AppSection> {};
    // The logs card follows the database browser although its section comes first.
    QTest::newRow("table order, not section order")
        << QSet<AppSection> {AppSection::logs, AppSection::teamSync, AppSection::dbBrowser,
                             AppSection::mailbox}
        << QList<AppSection> {AppSection::mailbox, AppSection::dbBrowser, AppSection::logs,
                              AppSection::teamSync};
    // Sections that are not tools never get a card.
    QTest::newRow("non-tools ignored") << QSet<AppSection> {AppSection::sites, AppSection::about,
                                                            AppSection::tools, AppSection::webhooks}
                                       << QList<AppSection> {AppSection::webhooks};
    // The expectation comes from the table itself, so this row checks that the grid follows the
    // table; the table's own order is checked in tableHasEveryToolOnceWithAGlyph.
    QList<AppSection> every;
    for (const ToolCardInfo &info : ToolsPaneView::cardTable())
        every.append(info.section);
    QTest::newRow("all") << allTools() << every;
}

void TstToolsPane::gridShowsRegisteredToolsInTableOrder()
{
    QFETCH(QSet<AppSection>, available);
    QFETCH(QList<AppSection>, shown);

    NavigationState navigation;
    ToolsPaneView pane(navigation, available);
    pane.resize(760, 900);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    QCOMPARE(shownSections(pane), shown);
    // Two per row, left to right, then top to bottom.
    const auto &cards = pane.cards();
    // An odd index is the right half of a row and is compared with its left neighbour; an even one
    // from 2 on must lie lower than the card two before it. With four cards, 3 is held against 2,
    // and 2 against 0. With no cards the loop does nothing.
    for (int i = 0; i < cards.size(); ++i) {
        QVERIFY(cards[i]->isVisible());
        const QPoint at = cards[i]->mapTo(&pane, QPoint(0, 0));
        if (i % 2 == 1) {
            const QPoint left = cards[i - 1]->mapTo(&pane, QPoint(0, 0));
            QCOMPARE(at.y(), left.y());
            // Strictly greater, so the cards need a gap: a left card at x 20 and 350 wide puts the
            // right one at 371 or beyond.
            QVERIFY(at.x() > left.x() + cards[i - 1]->width());
            QCOMPARE(cards[i]->width(), cards[i - 1]->width());
        } else if (i >= 2) {
            QVERIFY(at.y() > cards[i - 2]->mapTo(&pane, QPoint(0, 0)).y());
        }
    }
    // Of the rows above, the full table alone gives 11 cards, so the picture is taken once. The
    // number has to follow the length of the table.
    if (cards.size() == 11)
        savePicture(pane, QStringLiteral("toolspane-all.png"));
}

void TstToolsPane::clickingAnywhereOnACardSelectsItsSection()
{
    NavigationState navigation;
    navigation.setSelectedSection(AppSection::tools);
    ToolsPaneView pane(navigation, allTools());
    pane.resize(760, 900);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // Created after the section was set to tools, so the counts below hold the clicks alone.
    QSignalSpy spy(&navigation, &NavigationState::selectedSectionChanged);

    ToolCard *logs = nullptr;
    for (ToolCard *card : pane.cards())
        if (card->info().section == AppSection::logs)
            logs = card;
    QVERIFY(logs);
    // On the subtitle, which is a child of the card: the click must still reach the card.
    const QPoint onSubtitle = logs->subtitleLabel()->mapTo(logs, QPoint(4, 4));
    QTest::mouseClick(logs, Qt::LeftButton, {}, onSubtitle);
    QCOMPARE(navigation.selectedSection(), AppSection::logs);
    QCOMPARE(spy.size(), 1);

    ToolCard *diagnostics = pane.cards().last();
    // Here the event goes to the chevron widget itself, not to the card at some position.
    QTest::mouseClick(diagnostics->chevron(), Qt::LeftButton);
    QCOMPARE(navigation.selectedSection(), AppSection::diagnostics);
    QCOMPARE(spy.size(), 2);
}

void TstToolsPane::narrowPaneKeepsTwoColumnsAndFixedTiles()
{
    NavigationState navigation;
    ToolsPaneView pane(navigation, allTools());
    pane.resize(420, 700);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // Taken before the checks, so there is a picture to look at when one of them fails.
    savePicture(pane, QStringLiteral("toolspane-narrow.png"));

    const auto &cards = pane.cards();
    QCOMPARE(cards[0]->mapTo(&pane, QPoint()).y(), cards[1]->mapTo(&pane, QPoint()).y());
    QVERIFY(cards[0]->width() + cards[1]->width() <= pane.width());
    for (ToolCard *card : cards) {
        QCOMPARE(card->tile()->size(), QSize(44, 44));
        // The chevron hugs the trailing padding, however wide the card.
        const QRect chevron = card->chevron()->geometry();
        // QRect::right() is the last pixel inside, hence the extra 1. In a card 200 wide, a
        // chevron whose last pixel is 185 gives 200 - 14 - 185 - 1 = 0; one pixel either way is
        // accepted.
        QVERIFY2(qAbs(card->width() - 14 - chevron.right() - 1) <= 1,
                 qPrintable(card->info().title));
        // The whole description shows, however many lines it takes at this width.
        QVERIFY2(!card->subtitleLabel()->isElided(), qPrintable(card->info().title));
        // bottom() is also the last pixel inside, so in a card 90 high the label may reach 89 at
        // most.
        QVERIFY(card->subtitleLabel()->geometry().bottom() < card->height());
    }
    // Makes sure this width really forces long wrapping; if every description fitted in two lines,
    // the checks above would prove little.
    QVERIFY(std::any_of(cards.cbegin(), cards.cend(), [](const ToolCard *card) {
        return card->subtitleLabel()->lineCount() > 2;
    }));
    // The two cards of a row keep one height.
    for (qsizetype i = 0; i + 1 < cards.size(); i += 2)
        QCOMPARE(cards[i]->height(), cards[i + 1]->height());
}

void TstToolsPane::wrapperBarShowsToolAndBackReturnsToGrid()
{
    NavigationState navigation;
    // Starts away from the tools section, so that going back is a real change and the spy can
    // count it.
    navigation.setSelectedSection(AppSection::logs);
    int built = 0;
    QWidget *tool = nullptr;
    EmbeddedToolWrapper wrapper(navigation, QStringLiteral("Logs Viewer"),
                                QStringLiteral("text.alignleft"), [&] {
                                    // Counts the calls of the builder: one after the wrapper is
                                    // shown, and still one after the way back.
                                    ++built;
                                    tool = new QLabel(QStringLiteral("the tool"));
                                    return tool;
                                });
    wrapper.resize(640, 400);
    wrapper.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wrapper));
    savePicture(wrapper, QStringLiteral("toolwrapper.png"));

    QCOMPARE(built, 1);
    QCOMPARE(wrapper.content(), tool);
    QCOMPARE(wrapper.titleLabel()->text(), QStringLiteral("Logs Viewer"));
    QCOMPARE(wrapper.icon(), QStringLiteral("text.alignleft"));
    QVERIFY(!wrapper.iconLabel()->pixmap().isNull());
    QCOMPARE(wrapper.backButton()->text(), QStringLiteral("Developer Tools"));

    // Back on the left, the tool's identity on the right, the tool filling what is below.
    QVERIFY(wrapper.backButton()->mapTo(&wrapper, QPoint()).x() < wrapper.width() / 2);
    QVERIFY(wrapper.iconLabel()->mapTo(&wrapper, QPoint()).x() > wrapper.width() / 2);
    QVERIFY(wrapper.iconLabel()->mapTo(&wrapper, QPoint()).x()
            < wrapper.titleLabel()->mapTo(&wrapper, QPoint()).x());
    QCOMPARE(tool->width(), wrapper.width());
    // The geometry is relative to the tool's parent, so this relies on that parent sharing the
    // wrapper's origin. At a height of 400 the last row is 399.
    QCOMPARE(tool->geometry().bottom(), wrapper.height() - 1);
    QVERIFY(tool->y() > wrapper.backButton()->mapTo(&wrapper, QPoint()).y());

    QSignalSpy spy(&navigation, &NavigationState::selectedSectionChanged);
    QTest::mouseClick(wrapper.backButton(), Qt::LeftButton);
    QCOMPARE(navigation.selectedSection(), AppSection::tools);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(built, 1);
}

void TstToolsPane::wrapperBarFollowsAToolThatNamesItself()
{
    NavigationState navigation;
    SelfTitledTool *tool = nullptr;
    // The title passed in differs from the one the tool starts with, so the first comparison shows
    // that the tool's own title wins, and the second that a later change reaches the label through
    // the signal.
    EmbeddedToolWrapper wrapper(navigation, QStringLiteral("SQLite Browser"),
                                QStringLiteral("externaldrive.fill"), [&] {
                                    tool = new SelfTitledTool;
                                    return tool;
                                });
    QCOMPARE(wrapper.titleLabel()->text(), QStringLiteral("PostgreSQL Browser"));
    // The pointer is set by now: the title just compared can only have come from the built tool,
    // and a failed comparison would have left the test.
    tool->setToolTitle(QStringLiteral("SQLite Browser"));
    QCOMPARE(wrapper.titleLabel()->text(), QStringLiteral("SQLite Browser"));
}

// Both Q_OBJECT classes are defined in this .cpp, so the .moc include that follows is needed to
// bring in their meta-object code.
QTEST_MAIN(TstToolsPane)
#include "tst_toolspane.moc"
