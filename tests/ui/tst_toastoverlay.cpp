// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/errorpresenter.h"
#include "core/navigation.h"
#include "ui/toastoverlayview.h"
#include "ui/wrappinglabel.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// A window whose bottom-right corner, where the cards appear, is covered by a
// button, so that a click there shows whether the overlay let it through.
struct Window
{
    Window()
    {
        widget.resize(800, 600);
        beneath = new QPushButton(u"Beneath"_s, &widget);
        beneath->setGeometry(300, 200, 500, 400);
        overlay = new ToastOverlayView(presenter, &widget);
    }

    bool show()
    {
        widget.show();
        return QTest::qWaitForWindowExposed(&widget);
    }

    QRect cardRect(QWidget *card) const
    {
        return QRect(card->mapTo(&widget, QPoint(0, 0)), card->size());
    }

    // Delivered through the window, so that the widget under the point receives it.
    void clickAt(const QPoint &pos)
    {
        QTest::mouseClick(widget.windowHandle(), Qt::LeftButton, {}, pos);
    }

    ErrorPresenter presenter;
    QWidget widget;
    QPushButton *beneath = nullptr;
    ToastOverlayView *overlay = nullptr;
};

QUuid idOf(QWidget *card)
{
    return card->property("toastId").toUuid();
}

template<typename T>
T *part(QWidget *card, const QString &name)
{
    return card->findChild<T *>(name);
}

// The label got the height of every line it lays out at the width it got.
bool showsAllItsLines(const WrappingLabel *label)
{
    return label->height() == label->lineCount() * label->fontMetrics().lineSpacing();
}

int liveCardWidgets(QWidget &window)
{
    int count = 0;
    for (QWidget *w : window.findChildren<QWidget *>(u"toastCard"_s))
        count += w->isVisibleTo(&window) ? 1 : 0;
    return count;
}

} // namespace

class TstToastOverlay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void clicksPassThroughWhenEmpty();
    void clicksBesideTheCardsReachBeneath();
    void stacksCardsInTheCorner_data();
    void stacksCardsInTheCorner();
    void fourthToastPushesOldestOut();
    void actionButtonRules();
    void viewLogsButtonSelectsLogs();
    void cardHoldsStillUnderThePointer();
    void actionRunsOnceAndRemovesOnlyItsToast();
    void actionMayPushOutItsOwnToast();
    void closeRemovesAtOnce();
    void messageShowsAtMostThreeLines();
    void wholeMessageGrowsTheCard();
    void longTitleWrapsInsideTheCard_data();
    void longTitleWrapsInsideTheCard();
    void expiredToastLeavesNoCard();
    void staysAboveLaterContent();
    void aSheetOverTheWindowTakesTheToasts();
    void stackStandsAboveItsFloor();
};

void TstToastOverlay::initTestCase()
{
    // Every toast is also logged; keep the log in this run's private folder.
    qputenv("XCTestConfigurationFilePath", "calvora");
}

void TstToastOverlay::clicksPassThroughWhenEmpty()
{
    Window w;
    QVERIFY(w.show());
    QSignalSpy clicked(w.beneath, &QPushButton::clicked);
    const QPoint corner(w.widget.width() - 40, w.widget.height() - 40);

    QVERIFY(w.overlay->isHidden());
    w.clickAt(corner);
    QCOMPARE(clicked.size(), 1);

    // While a card is there it takes the click...
    w.presenter.showWarning(u"Port in use"_s, u"Port 8080 is taken."_s);
    QTRY_VERIFY(!w.overlay->cards().isEmpty()
                && w.cardRect(w.overlay->cards().first()).contains(corner));
    QTRY_VERIFY(w.overlay->isAncestorOf(w.widget.childAt(corner)));
    w.clickAt(corner);
    QCOMPARE(clicked.size(), 1);

    // ...and once it is gone, clicks reach the button again.
    w.presenter.dismiss(w.presenter.activeToasts().first().id);
    QTRY_VERIFY(w.overlay->isHidden());
    w.clickAt(corner);
    QCOMPARE(clicked.size(), 2);
}

// The overlay takes the clicks that land on a card and no other: one on a card's shadow, beside
// it or in the gap between two cards is for the widget beneath.
void TstToastOverlay::clicksBesideTheCardsReachBeneath()
{
    Window w;
    w.overlay->setAnimated(false);
    QVERIFY(w.show());
    QSignalSpy clicked(w.beneath, &QPushButton::clicked);
    w.presenter.showError(u"Port in use"_s, u"Port 8080 is taken."_s, u"View Logs"_s);
    w.presenter.showWarning(u"Stopped"_s, u"nginx stopped."_s);
    const QList<QWidget *> cards = w.overlay->cards();
    QCOMPARE(cards.size(), 2);
    const QRect upper = w.cardRect(cards.at(0));
    const QRect lower = w.cardRect(cards.at(1));

    const QList<QPoint> beside {
        {upper.center().x(), upper.bottom() + 1 + 4}, // between the cards
        {lower.left() - 5, lower.center().y()}, // on the shadow at the leading side
        {lower.center().x(), lower.bottom() + 1 + 6}, // on the shadow below
        {upper.center().x(), upper.top() - 5}, // on the shadow above
    };
    for (const QPoint &point : beside) {
        QVERIFY2(w.overlay->geometry().contains(point), "the point is not over the overlay");
        const qsizetype before = clicked.size();
        w.clickAt(point);
        QVERIFY2(
            clicked.size() == before + 1,
            qPrintable(u"a click at %1,%2 did not reach the button beneath"_s.arg(point.x()).arg(
                point.y())));
    }
    // On a card, the card takes it.
    for (const QRect &card : {upper, lower}) {
        const qsizetype before = clicked.size();
        w.clickAt(card.center());
        QCOMPARE(clicked.size(), before);
    }
}

void TstToastOverlay::stacksCardsInTheCorner_data()
{
    QTest::addColumn<int>("toasts");
    QTest::newRow("one") << 1;
    QTest::newRow("two") << 2;
    QTest::newRow("three") << 3;
}

void TstToastOverlay::stacksCardsInTheCorner()
{
    QFETCH(int, toasts);
    Window w;
    w.overlay->setAnimated(false);
    QVERIFY(w.show());

    for (int i = 0; i < toasts; ++i) {
        // Different heights, so that the stacking cannot rely on equal cards.
        const QString message = i == 1 ? u"First line\nSecond line"_s : u"Details"_s;
        w.presenter.showSuccess(u"Toast %1"_s.arg(i), message);
    }

    auto check = [&] {
        const QList<QWidget *> cards = w.overlay->cards();
        QCOMPARE(cards.size(), toasts);
        for (int i = 0; i < toasts; ++i) {
            QCOMPARE(idOf(cards.at(i)), w.presenter.activeToasts().at(i).id);
            const QRect r = w.cardRect(cards.at(i));
            QVERIFY(cards.at(i)->isVisible());
            QCOMPARE(r.width(), 320);
            QCOMPARE(r.right() + 1, w.widget.width() - 20);
            if (i + 1 < toasts) // oldest on top, 8 px above the next
                QCOMPARE(r.bottom() + 1 + 8, w.cardRect(cards.at(i + 1)).top());
        }
        QCOMPARE(w.cardRect(cards.last()).bottom() + 1, w.widget.height() - 20);
    };
    check();

    // The stack stays in the corner when the window changes size.
    w.widget.resize(640, 700);
    QTRY_COMPARE(w.widget.size(), QSize(640, 700));
    check();
}

void TstToastOverlay::fourthToastPushesOldestOut()
{
    Window w;
    w.overlay->setAnimated(false);
    QVERIFY(w.show());
    for (int i = 1; i <= 3; ++i)
        w.presenter.showWarning(u"Toast %1"_s.arg(i), QString());
    const QPointer<QWidget> oldest = w.overlay->cards().first();
    const QPointer<QWidget> kept = w.overlay->cards().last();

    w.presenter.showWarning(u"Toast 4"_s, QString());
    QStringList titles;
    for (QWidget *card : w.overlay->cards())
        titles << part<WrappingLabel>(card, u"title"_s)->text();
    QCOMPARE(titles, QStringList({u"Toast 2"_s, u"Toast 3"_s, u"Toast 4"_s}));
    QVERIFY(!oldest || !oldest->isVisible());
    QTRY_VERIFY(!oldest);
    QCOMPARE(w.overlay->cards().at(1), kept.data());
    QCOMPARE(liveCardWidgets(w.widget), 3);
}

void TstToastOverlay::actionButtonRules()
{
    Window w;
    w.overlay->setAnimated(false);
    QVERIFY(w.show());
    int runs = 0;
    // An error toast always carries an action; it shows a button only with a title.
    w.presenter.showError(u"No title"_s, u"m"_s);
    w.presenter.showError(u"With title"_s, u"m"_s, u"Retry"_s, [&runs] { ++runs; });
    w.presenter.showSuccess(u"Neither"_s, u"m"_s);

    const QList<QWidget *> cards = w.overlay->cards();
    QVERIFY(!part<QPushButton>(cards.at(0), u"actionButton"_s));
    auto *button = part<QPushButton>(cards.at(1), u"actionButton"_s);
    QVERIFY(button);
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), u"Retry"_s);
    QVERIFY(!part<QPushButton>(cards.at(2), u"actionButton"_s));
    QCOMPARE(runs, 0);
}

void TstToastOverlay::viewLogsButtonSelectsLogs()
{
    Window w;
    w.overlay->setAnimated(false);
    QVERIFY(w.show());
    NavigationState &navigation = NavigationState::shared();
    navigation.setSelectedSection(AppSection::sites);

    w.presenter.showError(u"Web Adminer Failed"_s, u"exit 1"_s, u"View Logs"_s);
    auto *button = part<QPushButton>(w.overlay->cards().first(), u"actionButton"_s);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(navigation.selectedSection(), AppSection::logs);
    QVERIFY(w.presenter.activeToasts().isEmpty());
    navigation.setSelectedSection(AppSection::sites);
}

// A card does not move while the pointer rests on it: a toast that expires or arrives
// meanwhile does not carry the View Logs button away from under a click aimed at it. Once the
// pointer leaves, the stack closes up and what waited comes in.
void TstToastOverlay::cardHoldsStillUnderThePointer()
{
    Window w;
    w.overlay->setAnimated(false);
    QVERIFY(w.show());
    NavigationState &navigation = NavigationState::shared();
    navigation.setSelectedSection(AppSection::sites);
    const auto restore = qScopeGuard([&] { navigation.setSelectedSection(AppSection::sites); });

    const QUuid error = w.presenter.showError(u"Stop Failed"_s, u"exit 1"_s, u"View Logs"_s);
    const QUuid stopped = w.presenter.showSuccess(u"Stopped"_s, u"nginx stopped."_s);
    QWidget *card = w.overlay->card(error);
    auto *button = part<QPushButton>(card, u"actionButton"_s);
    QVERIFY(button);
    const QPoint aim(button->mapTo(&w.widget, button->rect().center()));
    QTest::mouseMove(w.widget.windowHandle(), QPoint(10, 10));
    QTRY_VERIFY(!card->underMouse());
    QTest::mouseMove(w.widget.windowHandle(), aim);
    QTRY_VERIFY(card->underMouse());
    const QRect before = w.cardRect(card);

    // The newer toast leaves below it, another arrives: the card stays where it is.
    w.presenter.dismiss(stopped);
    const QUuid later = w.presenter.showWarning(u"Port in use"_s, u"8080"_s);
    QCoreApplication::processEvents();
    QCOMPARE(w.cardRect(card), before);
    QVERIFY(!w.overlay->card(later));

    // The click lands on the button.
    w.clickAt(aim);
    QCOMPARE(navigation.selectedSection(), AppSection::logs);
    for (const AppToast &toast : w.presenter.activeToasts())
        QVERIFY(toast.id != error);

    // The pointer gone, the waiting card comes in at the corner.
    QTest::mouseMove(w.widget.windowHandle(), QPoint(10, 10));
    QTRY_VERIFY(w.overlay->card(later));
    QTRY_COMPARE(w.cardRect(w.overlay->card(later)).bottom() + 1, w.widget.height() - 20);
}

void TstToastOverlay::actionRunsOnceAndRemovesOnlyItsToast()
{
    Window w;
    w.overlay->setAnimated(false);
    QVERIFY(w.show());
    QList<int> runs {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        w.presenter.showError(u"E%1"_s.arg(i), u"m"_s, u"Fix"_s, [&runs, i] { ++runs[i]; });
    const QList<QWidget *> before = w.overlay->cards();

    QTest::mouseClick(part<QPushButton>(before.at(1), u"actionButton"_s), Qt::LeftButton);
    QCOMPARE(runs, QList<int>({0, 1, 0}));
    QCOMPARE(w.presenter.activeToasts().size(), 2);
    QCOMPARE(w.overlay->cards(), QList<QWidget *>({before.at(0), before.at(2)}));
    QCOMPARE(w.cardRect(before.at(2)).bottom() + 1, w.widget.height() - 20);
    QCOMPARE(w.cardRect(before.at(0)).bottom() + 1 + 8, w.cardRect(before.at(2)).top());
    QTRY_COMPARE(liveCardWidgets(w.widget), 2);
    QCOMPARE(runs, QList<int>({0, 1, 0}));
}

void TstToastOverlay::actionMayPushOutItsOwnToast()
{
    Window w;
    QVERIFY(w.show());
    ErrorPresenter &presenter = w.presenter;
    int runs = 0;
    w.presenter.showError(u"Deploy failed"_s, u"m"_s, u"Retry"_s, [&] {
        ++runs;
        for (int i = 0; i < 3; ++i)
            presenter.showWarning(u"Retry %1"_s.arg(i), QString());
    });
    QTRY_COMPARE(w.overlay->cards().size(), 1);
    QTest::mouseClick(part<QPushButton>(w.overlay->cards().first(), u"actionButton"_s),
                      Qt::LeftButton);
    QCOMPARE(runs, 1);
    QCOMPARE(w.presenter.activeToasts().size(), 3);
    QCOMPARE(w.overlay->cards().size(), 3);
    QTRY_COMPARE(liveCardWidgets(w.widget), 3);
}

void TstToastOverlay::closeRemovesAtOnce()
{
    Window w;
    QVERIFY(w.show());
    w.presenter.showSuccess(u"A"_s, u"m"_s);
    w.presenter.showError(u"B"_s, u"m"_s);
    QTRY_COMPARE(w.overlay->cards().size(), 2);
    QWidget *closing = w.overlay->cards().first();
    const QUuid closingId = idOf(closing);

    QTest::mouseClick(part<QAbstractButton>(closing, u"closeButton"_s), Qt::LeftButton);
    QCOMPARE(w.presenter.activeToasts().size(), 1);
    QVERIFY(w.presenter.activeToasts().first().id != closingId);
    QCOMPARE(w.overlay->cards().size(), 1);
    QVERIFY(!closing->isVisible());
    // The leaving card fades out; nothing of it stays behind.
    QTRY_COMPARE(liveCardWidgets(w.widget), 1);
    QTRY_VERIFY(w.overlay->geometry().top() > w.cardRect(w.overlay->cards().first()).top() - 20);
}

void TstToastOverlay::messageShowsAtMostThreeLines()
{
    Window w;
    w.overlay->setAnimated(false);
    QVERIFY(w.show());
    QStringList ten;
    for (int i = 1; i <= 10; ++i)
        ten << u"Line %1"_s.arg(i);

    w.presenter.showWarning(u"Empty"_s, QString());
    w.presenter.showWarning(u"One"_s, u"Line 1"_s);
    // Two lines only once wrapped inside the card.
    w.presenter.showWarning(u"Wrapped"_s, u"demo.test is now served over HTTPS from now on."_s);
    QList<QWidget *> cards = w.overlay->cards();
    QVERIFY(!part<WrappingLabel>(cards.at(0), u"message"_s)->isVisible());
    QVERIFY(cards.at(1)->height() > cards.at(0)->height());
    auto *wrapped = part<WrappingLabel>(cards.at(2), u"message"_s);
    QCOMPARE(wrapped->lineCount(), 2);
    QVERIFY(showsAllItsLines(wrapped));

    w.presenter.showWarning(u"Three"_s, ten.mid(0, 3).join(u'\n'));
    w.presenter.showWarning(u"Ten"_s, ten.join(u'\n'));
    cards = w.overlay->cards(); // Wrapped, Three, Ten
    QWidget *three = cards.at(1);
    QWidget *tenLines = cards.at(2);
    auto *message = part<WrappingLabel>(tenLines, u"message"_s);
    QCOMPARE(message->lineCount(), 3);
    QVERIFY(message->isElided());
    QVERIFY(!part<WrappingLabel>(three, u"message"_s)->isElided());
    QVERIFY(showsAllItsLines(message));
    // Cut to three lines, the card is no taller than one with three lines.
    QCOMPARE(tenLines->height(), three->height());
    QCOMPARE(three->height() - cards.at(0)->height(), message->fontMetrics().lineSpacing());
}

// A toast whose message must be read whole (why the settings were reset) shows every line of it,
// the card as tall as they need.
void TstToastOverlay::wholeMessageGrowsTheCard()
{
    Window w;
    w.overlay->setAnimated(false);
    QVERIFY(w.show());
    const QString message = u"The settings file /home/someone/.config/Calvora/config/config.json "
                            "could not be read as it was (the local domain \"localhost\" cannot "
                            "be used). It was kept as /home/someone/.config/Calvora/config/"
                            "config.json.corrupt-20261215-180000. Every other setting was kept; "
                            "defaults are used for: tld. \"localhost\" is reserved for this "
                            "computer itself."_s;
    w.presenter.showErrorInFull(u"Settings File Could Not Be Read"_s, message);
    QWidget *card = w.overlay->cards().constFirst();
    auto *label = part<WrappingLabel>(card, u"message"_s);
    QVERIFY(label->lineCount() > 3);
    QVERIFY(!label->isElided());
    QVERIFY(showsAllItsLines(label));
    const QRect labelRect(label->mapTo(card, QPoint(0, 0)), label->size());
    QVERIFY(card->rect().contains(labelRect));
    QCOMPARE(card->width(), 320);
    // Nothing else changes: the action is the usual one, without a button.
    QVERIFY(!part<QPushButton>(card, u"actionButton"_s));
}

void TstToastOverlay::longTitleWrapsInsideTheCard_data()
{
    QTest::addColumn<QString>("title");
    QTest::newRow("words") << u"The certificate for the site could not be created because "
                              "the authority's key is missing from the store"_s;
    QTest::newRow("one long word") << u"https://example.test/"_s + QString(120, u'x');
}

void TstToastOverlay::longTitleWrapsInsideTheCard()
{
    QFETCH(QString, title);
    Window w;
    w.overlay->setAnimated(false);
    QVERIFY(w.show());
    w.presenter.showError(u"Short"_s, u"m"_s);
    w.presenter.showError(title, u"m"_s);
    QWidget *shortCard = w.overlay->cards().at(0);
    QWidget *longCard = w.overlay->cards().at(1);

    QCOMPARE(longCard->width(), 320);
    auto *label = part<WrappingLabel>(longCard, u"title"_s);
    QVERIFY(label->lineCount() > 1);
    QVERIFY(!label->isElided());
    QVERIFY(showsAllItsLines(label));
    const QRect labelRect(label->mapTo(longCard, QPoint(0, 0)), label->size());
    QVERIFY(longCard->rect().contains(labelRect));
    QVERIFY(longCard->height() > shortCard->height());
    // The close button keeps its place at the trailing edge.
    auto *close = part<QAbstractButton>(longCard, u"closeButton"_s);
    QCOMPARE(close->mapTo(longCard, QPoint(close->width(), 0)).x(),
             part<QAbstractButton>(shortCard, u"closeButton"_s)
                 ->mapTo(shortCard, QPoint(close->width(), 0))
                 .x());
}

void TstToastOverlay::expiredToastLeavesNoCard()
{
    Window w;
    QVERIFY(w.show());
    const QUuid id = w.presenter.showSuccess(u"Site Secured"_s, u"https://demo.test"_s);
    QTRY_COMPARE(w.overlay->cards().size(), 1);
    const QPointer<QWidget> card = w.overlay->card(id);
    QVERIFY(card);

    QTRY_VERIFY_WITH_TIMEOUT(w.presenter.activeToasts().isEmpty(), 5000);
    QVERIFY(w.overlay->cards().isEmpty());
    QTRY_VERIFY(!card);
    QTRY_VERIFY(w.overlay->isHidden());
    QCOMPARE(liveCardWidgets(w.widget), 0);
}

void TstToastOverlay::staysAboveLaterContent()
{
    Window w;
    w.overlay->setAnimated(false);
    QVERIFY(w.show());
    w.presenter.showSuccess(u"Saved"_s, QString());
    auto *late = new QPushButton(u"Late"_s, &w.widget);
    late->setGeometry(w.widget.rect());
    late->show();
    const QPoint centre = w.cardRect(w.overlay->cards().first()).center();
    QTRY_VERIFY(w.overlay->isAncestorOf(w.widget.childAt(centre)));
}

// While a sheet of the window is up, its toasts show on the sheet and nowhere else; a window of
// its own beside it keeps showing them, and once the sheet is gone the window shows them again.
void TstToastOverlay::aSheetOverTheWindowTakesTheToasts()
{
    Window w;
    w.overlay->setAnimated(false);
    QVERIFY(w.show());
    QWidget apart;
    auto *apartOverlay = new ToastOverlayView(w.presenter, &apart);
    apartOverlay->setAnimated(false);
    apart.resize(500, 400);
    apart.show();
    const QUuid before = w.presenter.showError(u"Start Failed"_s, u"nginx did not start."_s);
    QCOMPARE(w.overlay->cards().size(), 1);

    auto *sheet = new QDialog(&w.widget);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->resize(540, 440);
    auto *sheetOverlay = new ToastOverlayView(w.presenter, sheet);
    sheetOverlay->setAnimated(false);
    sheet->open();
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    const QUuid during = w.presenter.showWarning(u"Port Taken"_s, u"Port 443 is in use."_s);

    const auto ids = [](const ToastOverlayView *overlay) {
        QList<QUuid> list;
        for (QWidget *card : overlay->cards()) {
            if (card->isVisible())
                list << idOf(card);
        }
        return list;
    };
    // The toast shown before the sheet came moves onto it; the one raised under it shows there.
    QCOMPARE(ids(sheetOverlay), QList<QUuid>({before, during}));
    QVERIFY(ids(w.overlay).isEmpty());
    QCOMPARE(ids(apartOverlay), QList<QUuid>({before, during}));

    // Closed, the sheet hands what still shows back to the window, which shows new ones too.
    sheet->reject();
    QCOMPARE(ids(w.overlay), QList<QUuid>({before, during}));
    const QUuid after = w.presenter.showSuccess(u"Started"_s, QString());
    QCOMPARE(ids(w.overlay), QList<QUuid>({before, during, after}));
    delete sheet;
    QCOMPARE(ids(w.overlay), QList<QUuid>({before, during, after}));
}

// Kept above a row at the foot of its parent, the stack stands on that row wherever the row goes.
void TstToastOverlay::stackStandsAboveItsFloor()
{
    Window w;
    w.overlay->setAnimated(false);
    auto *floor = new QPushButton(u"Continue"_s, &w.widget);
    floor->setGeometry(0, 540, 800, 40);
    w.overlay->keepAbove(floor);
    QVERIFY(w.show());
    w.presenter.showSuccess(u"Saved"_s, QString());
    const QUuid newest = w.presenter.showError(u"Failed"_s, u"First line\nSecond line"_s);
    const auto check = [&] {
        const QRect card = w.cardRect(w.overlay->card(newest));
        QCOMPARE(card.bottom() + 1 + 8, floor->y());
        QCOMPARE(card.right() + 1, w.widget.width() - 20);
        for (QWidget *shown : w.overlay->cards())
            QVERIFY(!w.cardRect(shown).intersects(floor->geometry()));
    };
    check();
    floor->move(0, 400);
    check();
    w.widget.resize(700, 600);
    QTRY_COMPARE(w.widget.width(), 700);
    check();
}

QTEST_MAIN(TstToastOverlay)
#include "tst_toastoverlay.moc"
