// SPDX-License-Identifier: GPL-3.0-or-later
#include "testenvironment.h"

#include "ui/appearance.h"
#include "ui/appfont.h"
#include "ui/copybutton.h"
#include "ui/elidedlabel.h"
#include "ui/emptystateview.h"
#include "ui/filterpill.h"
#include "ui/flowlayout.h"
#include "ui/icons.h"
#include "ui/searchfield.h"
#include "ui/stablescrollarea.h"
#include "ui/statusdot.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "ui/windowminimum.h"
#include "ui/wrappinglabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QVBoxLayout>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

QImage grabImage(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// `top` (with its alpha) composited over the opaque `bottom`.
QColor over(const QColor &top, const QColor &bottom)
{
    const qreal a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

QByteArray describe(const QColor &c)
{
    return c.name(QColor::HexArgb).toLatin1();
}

} // namespace

class TstComponents : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // First: no other test may have read an image file through the plugins before it.
    void menuBarReadsNoImageUntilItsArrowShows();
    void filterPillCount_data();
    void filterPillCount();
    void filterPillSelection();
    void filterPillRunsActionOnPress();

    void copyButtonCopiesAndConfirms();
    void copyButtonFirstResetEndsLaterPress();
    void copyButtonDisabledWhenEmpty();
    void copyButtonIconOnly();

    void buttonsShareOneFont_data();
    void buttonsShareOneFont();

    void emptyStateCallToAction_data();
    void emptyStateCallToAction();
    void emptyStateSubtitle();

    void statusDotRing();

    void searchFieldClearButton();
    void searchFieldWidth();

    void iconsResolve_data();
    void iconsResolve();
    void unknownIconFallsBack();

    void appearanceChangesOpenWindows();

    void flowLayoutWraps_data();
    void flowLayoutWraps();
    void windowMinimumOnlyAsWindow();
    void scrollAreaWithoutSidewaysBarKeepsItsLeftEdge();
    void rulesTakeTheMidColour_data();
    void rulesTakeTheMidColour();
    void paletteFollowerRunsAfterASwitch();
    void textColourFollowsASwitch_data();
    void textColourFollowsASwitch();
    void elidedPathKeepsItsEnds();
    void elidedPathKeepsTheFileName_data();
    void elidedPathKeepsTheFileName();
    void tabFollowsTheLayoutAfterLateControls();
    void prominentFocusRingShowsOnTheWindow();
};

// ---- FilterPill

void TstComponents::filterPillCount_data()
{
    QTest::addColumn<std::optional<int>>("count");
    QTest::addColumn<QString>("text");

    QTest::newRow("absent") << std::optional<int>() << QString();
    QTest::newRow("zero") << std::optional<int>(0) << u"0"_s;
    QTest::newRow("negative") << std::optional<int>(-3) << u"-3"_s;
    // No digit grouping, whatever the locale.
    QTest::newRow("large") << std::optional<int>(1234567) << u"1234567"_s;
}

void TstComponents::filterPillCount()
{
    QFETCH(std::optional<int>, count);
    QFETCH(QString, text);

    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    FilterPill pill(u"Queries"_s, count);
    QLocale::setDefault(previous);
    QCOMPARE(pill.countText(), text);

    // The capsule takes room exactly when a count is present, 0 included.
    FilterPill titleOnly(u"Queries"_s);
    if (count)
        QVERIFY(pill.sizeHint().width() > titleOnly.sizeHint().width());
    else
        QCOMPARE(pill.sizeHint(), titleOnly.sizeHint());

    QSignalSpy changed(&pill, &FilterPill::countChanged);
    pill.setCount(std::nullopt);
    QCOMPARE(changed.size(), count ? 1 : 0);
    QCOMPARE(pill.sizeHint(), titleOnly.sizeHint());
    QVERIFY(pill.countText().isEmpty());
}

void TstComponents::filterPillSelection()
{
    const QColor tint(255, 59, 48);
    FilterPill pill(u"Errors"_s, std::nullopt, false, tint);
    pill.resize(pill.sizeHint());
    const QColor background = pill.palette().color(QPalette::Window);
    const QColor secondary = SystemColors::secondary(pill.palette());
    const int midY = pill.height() / 2;
    const QPoint interior(4, midY); // inside the capsule, left of the title
    const QPoint topEdge(pill.width() / 2, 0);
    // How red the reddest pixel of the title is: the title's colour.
    auto titleRedness = [&](const QImage &image) {
        int best = 0;
        for (int x = 10; x < pill.width() - 10; ++x) {
            for (int y = 0; y < pill.height(); ++y) {
                const QColor c = image.pixelColor(x, y);
                best = qMax(best, c.red() - c.green());
            }
        }
        return best;
    };

    QImage image = grabImage(pill);
    QColor fill = over(SystemColors::withOpacity(secondary, 0.08), background);
    QVERIFY2(near(image.pixelColor(interior), fill), describe(image.pixelColor(interior)));
    // No visible border: the edge is plain fill.
    QVERIFY2(near(image.pixelColor(topEdge), fill), describe(image.pixelColor(topEdge)));
    QVERIFY(titleRedness(image) < 30);

    QSignalSpy selected(&pill, &FilterPill::selectedChanged);
    pill.setSelected(true);
    QCOMPARE(selected.size(), 1);
    image = grabImage(pill);
    fill = over(SystemColors::withOpacity(tint, 0.15), background);
    QVERIFY2(near(image.pixelColor(interior), fill), describe(image.pixelColor(interior)));
    const QColor border = over(SystemColors::withOpacity(tint, 0.3), fill);
    QVERIFY2(near(image.pixelColor(topEdge), border), describe(image.pixelColor(topEdge)));
    QVERIFY(titleRedness(image) > 120);

    pill.setSelected(true);
    QCOMPARE(selected.size(), 1);
}

void TstComponents::filterPillRunsActionOnPress()
{
    FilterPill pill(u"All"_s, 4, true, Qt::blue);
    QSignalSpy clicked(&pill, &FilterPill::clicked);
    pill.resize(pill.sizeHint());
    QTest::mouseClick(&pill, Qt::LeftButton);
    QCOMPARE(clicked.size(), 1);
    // Selecting is the caller's decision, not the press's.
    QVERIFY(pill.isSelected());
}

// ---- CopyButton

void TstComponents::copyButtonCopiesAndConfirms()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    auto *previous = new QMimeData;
    previous->setText(u"earlier"_s);
    previous->setData(u"application/x-calvora-earlier"_s, "x");
    clipboard->setMimeData(previous);

    const QString content = u"DB_HOST=127.0.0.1\nDB_PORT=3306"_s;
    CopyButton button(content, u"Copy .env"_s);
    QCOMPARE(button.toolTip(), u"Copy to clipboard"_s);
    QCOMPARE(button.text(), u"Copy .env"_s);
    QCOMPARE(button.icon().name(), u"doc.on.doc"_s);
    QSignalSpy copied(&button, &CopyButton::copiedChanged);

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clipboard->text(), content);
    QVERIFY(!clipboard->mimeData()->hasFormat(u"application/x-calvora-earlier"_s));
    QCOMPARE(button.text(), u"Copied"_s);
    QCOMPARE(button.icon().name(), u"checkmark"_s);
    QCOMPARE(copied.size(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(button.text(), u"Copy .env"_s, 3000);
    QVERIFY2(clock.elapsed() >= 1400, QByteArray::number(clock.elapsed()));
    QCOMPARE(button.icon().name(), u"doc.on.doc"_s);
    QCOMPARE(copied.size(), 2);
    QCOMPARE(copied.at(1).at(0).toBool(), false);
}

void TstComponents::copyButtonFirstResetEndsLaterPress()
{
    CopyButton button(u"secret"_s, u"Copy"_s);
    QSignalSpy copied(&button, &CopyButton::copiedChanged);
    // Told apart by the order in which timers fire, not by how soon: a busy machine may deliver
    // any of them late, never early (a coarse timer by at most a twentieth of its interval).
    // The second press comes 300 ms after the first; a probe is due 1,400 ms after the second,
    // after the first press's reset (at most 1,575 ms after the first) and before any reset of
    // the second press (at least 1,425 ms after it).
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setSingleShot(true);
    bool probeFired = false;
    connect(&probe, &QTimer::timeout, &button, [&] { probeFired = true; });
    std::optional<bool> probeFiredBeforeTheEnd;
    connect(&button, &CopyButton::copiedChanged, &probe, [&](bool isCopied) {
        if (!isCopied && !probeFiredBeforeTheEnd)
            probeFiredBeforeTheEnd = probeFired;
    });
    bool copiedAtTheSecondPress = false;
    QTest::mouseClick(&button, Qt::LeftButton);
    QTimer::singleShot(300, Qt::PreciseTimer, &button, [&] {
        copiedAtTheSecondPress = button.isCopied();
        QTest::mouseClick(&button, Qt::LeftButton);
        probe.start(1400);
    });
    QTRY_VERIFY_WITH_TIMEOUT(probeFiredBeforeTheEnd.has_value(), 60000);
    QVERIFY(copiedAtTheSecondPress);
    // The first press's reset, not the second's, ended the feedback.
    QVERIFY(!*probeFiredBeforeTheEnd);
    QCOMPARE(copied.size(), 2);
    QCOMPARE(button.text(), u"Copy"_s);
}

void TstComponents::copyButtonDisabledWhenEmpty()
{
    QGuiApplication::clipboard()->setText(u"keep me"_s);
    CopyButton button(QString(), u"Copy URL"_s);
    QVERIFY(!button.isEnabled());
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"keep me"_s);
    QVERIFY(!button.isCopied());

    button.setContent(u"https://demo.test"_s);
    QVERIFY(button.isEnabled());
    button.setContent(QString());
    QVERIFY(!button.isEnabled());
}

void TstComponents::copyButtonIconOnly()
{
    CopyButton button(u"tunnel-url"_s);
    QVERIFY(button.text().isEmpty());
    QCOMPARE(button.icon().name(), u"doc.on.doc"_s);
    QVERIFY(!button.accessibleName().isEmpty());

    QTest::mouseClick(&button, Qt::LeftButton);
    QVERIFY(button.text().isEmpty());
    QCOMPARE(button.icon().name(), u"checkmark"_s);
    QTRY_COMPARE_WITH_TIMEOUT(button.icon().name(), u"doc.on.doc"_s, 3000);
    QVERIFY(button.text().isEmpty());
}

// ---- EmptyStateView

void TstComponents::emptyStateCallToAction_data()
{
    QTest::addColumn<bool>("withTitle");
    QTest::addColumn<bool>("withAction");

    QTest::newRow("both") << true << true;
    QTest::newRow("title only") << true << false;
    QTest::newRow("action only") << false << true;
    QTest::newRow("neither") << false << false;
}

void TstComponents::emptyStateCallToAction()
{
    QFETCH(bool, withTitle);
    QFETCH(bool, withAction);

    int runs = 0;
    std::function<void()> action;
    if (withAction)
        action = [&runs] {
            ++runs;
        };
    const std::optional<QString> ctaTitle = withTitle ? std::optional(u"Add Site"_s) : std::nullopt;
    EmptyStateView view(u"globe"_s, u"No Sites"_s, std::nullopt, ctaTitle, action);
    auto *button = view.findChild<QPushButton *>(u"ctaButton"_s);
    QVERIFY(button);
    QCOMPARE(button->isVisibleTo(&view), withTitle && withAction);
    if (withTitle && withAction) {
        QCOMPARE(button->text(), u"Add Site"_s);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(runs, 1);
    }

    // Supplying the missing half later brings the button.
    view.setCtaTitle(u"Add Site"_s);
    view.setCtaAction([] {});
    QVERIFY(button->isVisibleTo(&view));
    view.setCtaAction({});
    QVERIFY(!button->isVisibleTo(&view));
}

void TstComponents::emptyStateSubtitle()
{
    EmptyStateView bare(u"envelope.fill"_s, u"No Mail"_s);
    auto *subtitle = bare.findChild<WrappingLabel *>(u"subtitle"_s);
    QVERIFY(subtitle);
    QVERIFY(!subtitle->isVisibleTo(&bare));
    QCOMPARE(bare.findChild<QLabel *>(u"title"_s)->text(), u"No Mail"_s);
    QVERIFY(bare.findChild<QWidget *>(u"badge"_s)->isVisibleTo(&bare));

    const QString text = u"Mail sent by your sites to the local mail catcher shows up here. "
                         "Point your application at port 1025 and send a message."_s;
    EmptyStateView view(u"envelope.fill"_s, u"No Mail"_s, text);
    view.resize(800, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    subtitle = view.findChild<WrappingLabel *>(u"subtitle"_s);
    QVERIFY(subtitle->isVisible());
    QCOMPARE(subtitle->text(), text);
    // As wide as allowed, and as tall as its lines: nothing is cut off.
    QCOMPARE(subtitle->width(), 320);
    QVERIFY(subtitle->lineCount() > 1);
    QVERIFY(!subtitle->isElided());
    QCOMPARE(subtitle->height(), subtitle->lineCount() * subtitle->fontMetrics().lineSpacing());
    // The stack sits in the middle of the space it was given.
    auto *badge = view.findChild<QWidget *>(u"badge"_s);
    QCOMPARE(badge->geometry().center().x(), view.rect().center().x());
    const int stackTop = badge->geometry().top();
    const int stackBottom = subtitle->geometry().bottom();
    QVERIFY(qAbs(stackTop - (view.height() - 1 - stackBottom)) <= 2);
}

// ---- StatusDot

void TstComponents::statusDotRing()
{
    StatusDot dot(QColor(52, 199, 89), false);
    dot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dot));
    const QColor background = dot.palette().color(QPalette::Window);
    // Outside the 7 px dot, inside where the ring is drawn at any scale.
    const QPoint ringPixel(dot.width() / 2 + 4, dot.height() / 2);
    auto ringShows = [&] {
        return grabImage(dot).pixelColor(ringPixel) != background;
    };
    auto dotShows = [&] {
        return near(grabImage(dot).pixelColor(dot.rect().center()), QColor(52, 199, 89));
    };

    QVERIFY(dotShows());
    QVERIFY(!dot.isRingVisible());
    QVERIFY(!dot.isAnimating());
    QVERIFY(!ringShows());

    const QPointer<StatusDot> same(&dot);
    dot.setPulsing(true);
    QVERIFY(dot.isAnimating());
    QTRY_VERIFY(ringShows());
    QVERIFY(dotShows());

    // Off screen the pulse stops; shown again it starts over.
    dot.hide();
    QVERIFY(!dot.isAnimating());
    dot.show();
    QVERIFY(dot.isAnimating());

    dot.setPulsing(false);
    QVERIFY(!dot.isAnimating());
    QVERIFY(!ringShows());
    QVERIFY(same);

    // A dot made pulsing starts when first shown.
    StatusDot pulsing(Qt::red, true);
    QVERIFY(!pulsing.isAnimating());
    pulsing.show();
    QVERIFY(pulsing.isAnimating());
}

// ---- SearchField

void TstComponents::searchFieldClearButton()
{
    QString bound; // the caller's text
    SearchField field(u"Search logs"_s);
    connect(&field, &SearchField::textChanged, this, [&bound](const QString &t) { bound = t; });
    field.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field));

    auto *clear = field.findChild<QAbstractButton *>(u"clearButton"_s);
    QVERIFY(clear);
    QCOMPARE(clear->toolTip(), u"Clear search"_s);
    QCOMPARE(field.lineEdit()->placeholderText(), u"Search logs"_s);
    QVERIFY(!clear->isVisible());

    QTest::keyClicks(field.lineEdit(), u"nginx"_s);
    QCOMPARE(bound, u"nginx"_s);
    QVERIFY(clear->isVisible());

    QSignalSpy changed(&field, &SearchField::textChanged);
    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(field.text(), QString());
    QCOMPARE(bound, QString());
    QCOMPARE(changed.size(), 1);
    QVERIFY(!clear->isVisible());

    // The caller writing its text shows the button the same way.
    field.setText(u"php"_s);
    QVERIFY(clear->isVisible());
    QCOMPARE(bound, u"php"_s);
    // Return does nothing of its own.
    QTest::keyClick(field.lineEdit(), Qt::Key_Return);
    QCOMPARE(field.text(), u"php"_s);
}

void TstComponents::searchFieldWidth()
{
    QWidget container;
    auto *layout = new QHBoxLayout(&container);
    auto *fixed = new SearchField(u"Filter"_s, 200);
    auto *flexible = new SearchField(u"Filter"_s);
    layout->addWidget(fixed);
    layout->addWidget(flexible);
    container.resize(700, 60);
    container.show();
    QVERIFY(QTest::qWaitForWindowExposed(&container));
    QCOMPARE(fixed->width(), 200);
    QVERIFY(flexible->width() > 300);

    fixed->setFieldWidth(std::nullopt);
    QTRY_VERIFY(fixed->width() > 200);

    // A field that may give way keeps its width while its line has room, and takes what the line
    // has down to its least width where it has not; it is never wider than its width.
    QWidget narrow;
    auto *flow = new FlowLayout(&narrow);
    auto *giving = new SearchField(u"Search emails..."_s, 220);
    giving->setLeastWidth(150);
    flow->addWidget(giving);
    narrow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&narrow));
    for (const auto &[room, expected] : {std::pair {400, 220}, {180, 180}, {120, 150}}) {
        narrow.resize(room, 60);
        QTRY_COMPARE(giving->width(), expected);
    }
}

// ---- Icons

void TstComponents::iconsResolve_data()
{
    QTest::addColumn<QString>("symbol");
    const QStringList used {
        u"checkmark"_s,
        u"doc.on.doc"_s,
        u"magnifyingglass"_s,
        u"xmark"_s,
        u"xmark.circle.fill"_s,
        u"info.circle.fill"_s,
        u"checkmark.circle.fill"_s,
        u"exclamationmark.triangle.fill"_s,
        u"xmark.octagon.fill"_s,
        u"gearshape.fill"_s,
        u"globe"_s,
        u"square.grid.2x2.fill"_s,
        u"cylinder.split.1x2.fill"_s,
        u"wrench.and.screwdriver.fill"_s,
        u"envelope.fill"_s,
        u"ladybug.fill"_s,
        u"antenna.radiowaves.left.and.right"_s,
        u"link"_s,
        u"terminal.fill"_s,
        u"rectangle.stack.badge.plus"_s,
        u"text.alignleft"_s,
        u"externaldrive.fill"_s,
        u"person.3.fill"_s,
        u"heart.text.square.fill"_s,
        u"stethoscope"_s,
    };
    // Every glyph of the table as well: a misspelt file or a missing resource entry draws nothing.
    QStringList all = used + Icons::symbols();
    all.removeDuplicates();
    for (const QString &symbol : std::as_const(all))
        QTest::newRow(symbol.toLatin1().constData()) << symbol;
}

void TstComponents::iconsResolve()
{
    QFETCH(QString, symbol);
    QVERIFY(Icons::contains(symbol));

    const QColor tint(255, 149, 0);
    const QImage image
        = Icons::pixmap(symbol, tint, 24, 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(48, 48));
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 200)
                continue;
            ++inked;
            QVERIFY2(near(c, tint, 2), describe(c));
        }
    }
    QVERIFY2(inked > 60, QByteArray::number(inked));
    // Drawing the icon, not just the pixmap, uses the same glyph.
    const QPixmap drawn = Icons::icon(symbol, tint).pixmap(QSize(24, 24), 2.0);
    QCOMPARE(drawn.deviceIndependentSize(), QSizeF(24, 24));
    QCOMPARE(drawn.toImage().convertToFormat(QImage::Format_ARGB32), image);
}

void TstComponents::unknownIconFallsBack()
{
    const QString unknown = u"no.such.symbol"_s;
    QVERIFY(!Icons::contains(unknown));
    const QImage fallback = Icons::pixmap(unknown, Qt::black, 16).toImage();
    QVERIFY(!fallback.isNull());
    QCOMPARE(fallback, Icons::pixmap(u"questionmark.square.dashed"_s, Qt::black, 16).toImage());
    QVERIFY(fallback != Icons::pixmap(u"globe"_s, Qt::black, 16).toImage());
    QVERIFY(!Icons::icon(QString(), Qt::red).pixmap(16).isNull());
}

// ---- Appearance

// The name of the style in use, through a proxy around it.
static QString styleName()
{
    const QStyle *style = QApplication::style();
    if (const auto *proxy = qobject_cast<const QProxyStyle *>(style))
        return proxy->baseStyle()->name();
    return style->name();
}

void TstComponents::appearanceChangesOpenWindows()
{
    const QPalette platform = QApplication::palette();
    const QString platformStyle = styleName();
    QWidget window;
    auto *search = new SearchField(u"Find"_s, std::nullopt, &window);
    auto *subtitle = new QLabel(u"Local Development"_s, &window);
    SystemColors::setSecondaryText(subtitle);
    // The secondary colour given by its value follows the scheme too; a colour of a widget's own
    // (set after it) does not.
    auto *caption = new QLabel(u"Every subfolder becomes a site"_s, &window);
    SystemColors::setTextColor(caption, SystemColors::secondary(window.palette()));
    auto *warning = new QLabel(u"Failed"_s, &window);
    SystemColors::setTextColor(warning, SystemColors::secondary(window.palette()));
    SystemColors::setTextColor(warning, QColor(Qt::red));
    // A button inside a card drawn by a style sheet.
    auto *card = new QWidget(&window);
    card->setObjectName(u"card"_s);
    card->setStyleSheet(u"#card { border-radius: 8px; }"_s);
    auto *cardButton = new QPushButton(u"Run Audit"_s, card);
    // The lightness most of the button's middle line shows: its label's letters cover a part of
    // that line only, wherever the style puts them (a point at its centre may fall on a letter).
    const auto buttonFace = [cardButton] {
        const QImage image = cardButton->grab().toImage();
        QList<int> line;
        for (int x = 0; x < image.width(); ++x)
            line << image.pixelColor(x, image.height() / 2).lightness();
        std::nth_element(line.begin(), line.begin() + line.size() / 2, line.end());
        return line.at(line.size() / 2);
    };
    // An empty check box: its outline must stand out from the window in either scheme.
    auto *box = new QCheckBox(u"Automatically trigger debugging"_s, &window);
    const auto outlineContrast = [box] {
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option,
                                                             box);
        const QImage image = box->grab(indicator).toImage();
        const int window = box->palette().color(QPalette::Window).lightness();
        int most = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                most = qMax(most, qAbs(image.pixelColor(x, y).lightness() - window));
        }
        return most;
    };
    const QIcon symbol = Icons::icon(Icons::symbols().constFirst(), QPalette::Text);
    // The colour of the most opaque pixel of the symbol as drawn now.
    const auto symbolColor = [&symbol] {
        const QImage image = symbol.pixmap(24, 24).toImage();
        QColor strongest(Qt::transparent);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > strongest.alpha())
                    strongest = pixel;
            }
        }
        return strongest.rgb();
    };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Widgets pick the new palette up from the event loop, before the next paint.
    Appearance::apply(AppAppearance::dark);
    QTRY_VERIFY(SystemColors::isDark(window.palette()));
    QTRY_VERIFY(SystemColors::isDark(search->palette()));
    QCOMPARE(styleName().toLower(), u"fusion"_s);
    QVERIFY2(outlineContrast() >= 60, QByteArray::number(outlineContrast()));
    // Secondary text and tinted symbols take the dark scheme's colours, not the old ones.
    QTRY_COMPARE(subtitle->palette().color(QPalette::WindowText),
                 SystemColors::secondary(window.palette()));
    QTRY_COMPARE(caption->palette().color(QPalette::WindowText),
                 SystemColors::secondary(window.palette()));
    QCOMPARE(warning->palette().color(QPalette::WindowText), QColor(Qt::red));
    QTRY_VERIFY2(buttonFace() < 128, QByteArray::number(buttonFace()));
    QCOMPARE(symbolColor(), QApplication::palette().color(QPalette::Text).rgb());

    Appearance::apply(AppAppearance::light);
    QTRY_COMPARE(window.palette().color(QPalette::Window),
                 Appearance::palette(ColorScheme::light).color(QPalette::Window));

    // Following the system again gives back exactly what the platform chose.
    Appearance::apply(AppAppearance::system);
    QCOMPARE(QApplication::palette(), platform);
    QCOMPARE(styleName(), platformStyle);
    QVERIFY(!QCoreApplication::testAttribute(Qt::AA_SetPalette));
    QTRY_COMPARE(window.palette().color(QPalette::Window), platform.color(QPalette::Window));
}

// Every menu bar asks the style for the arrow it shows when its menus do not fit; the base style
// would read that image through every image format plugin, loading them all, as the main window
// is built for its first frame. The arrow is the base style's all the same once it is drawn.
void TstComponents::menuBarReadsNoImageUntilItsArrowShows()
{
    Appearance::apply(AppAppearance::system);
    QMainWindow window;
    window.menuBar()->addMenu(u"&File"_s)->addAction(u"Quit"_s);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!TestFiles::read(u"/proc/self/maps"_s).contains("/imageformats/"));

    const auto *proxy = qobject_cast<const QProxyStyle *>(QApplication::style());
    QVERIFY(proxy);
    for (const QStyle::StandardPixmap arrow :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        const QIcon icon = QApplication::style()->standardIcon(arrow);
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.pixmap(16).toImage(),
                 proxy->baseStyle()->standardIcon(arrow).pixmap(16).toImage());
    }
}

// A prominent button's focus ring lies at its edge, on the window: it stands out from the window by
// 3:1 at least, in the light scheme and after a switch to the dark one.
void TstComponents::prominentFocusRingShowsOnTheWindow()
{
    Appearance::apply(AppAppearance::light);
    const auto restore = qScopeGuard([] { Appearance::apply(AppAppearance::system); });
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(20, 20, 20, 20);
    QPushButton *button = Ui::prominentButton(u"Open Calvora"_s);
    column->addWidget(button);
    column->addWidget(new QPushButton(u"Other"_s));
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    button->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(button->hasFocus());

    for (const AppAppearance scheme : {AppAppearance::light, AppAppearance::dark}) {
        Appearance::apply(scheme);
        QTRY_COMPARE(SystemColors::isDark(window.palette()), scheme == AppAppearance::dark);
        QCoreApplication::sendPostedEvents();
        const QImage shot = window.grab().toImage();
        const QColor ring = shot.pixelColor(button->mapTo(&window, QPoint(1, button->height() / 2)));
        const QColor behind = window.palette().color(QPalette::Window);
        const double ratio = SystemColors::contrast(ring, behind);
        QVERIFY2(ratio >= 3.0, qPrintable(u"%1 on %2: %3:1"_s.arg(ring.name(), behind.name())
                                              .arg(ratio, 0, 'f', 2)));
    }
}

QTEST_MAIN(TstComponents)
// ---- Layout

void TstComponents::flowLayoutWraps_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<QRect>>("placed");

    // Items of 100×20, 60×30 and a right-aligned 80×20, 10 apart across and 5 down; each line
    // as tall as its tallest item, the shorter ones centred in it.
    QTest::newRow("one line, the last pushed to the end")
        << 300 << 30 << QList<QRect> {{0, 5, 100, 20}, {110, 0, 60, 30}, {220, 5, 80, 20}};
    QTest::newRow("the last on a line of its own, at the end")
        << 200 << 55 << QList<QRect> {{0, 5, 100, 20}, {110, 0, 60, 30}, {120, 35, 80, 20}};
    QTest::newRow("one item a line")
        << 120 << 80 << QList<QRect> {{0, 0, 100, 20}, {0, 25, 60, 30}, {40, 60, 80, 20}};
}

void TstComponents::flowLayoutWraps()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QList<QRect>, placed);

    QWidget host;
    auto *flow = new FlowLayout(&host, 10, 5);
    QList<QWidget *> items;
    for (const QSize size : {QSize(100, 20), QSize(60, 30), QSize(80, 20)}) {
        auto *item = new QWidget;
        item->setFixedSize(size);
        items << item;
    }
    flow->addWidget(items[0]);
    flow->addWidget(items[1]);
    flow->addWidget(items[2], Qt::AlignRight);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    QCOMPARE(flow->heightForWidth(width), height);
    flow->setGeometry(QRect(0, 0, width, height));
    for (qsizetype i = 0; i < items.size(); ++i)
        QCOMPARE(items[i]->geometry(), placed[i]);
    // Asked for by the widget's layout too, so that a column gives the lines their room.
    QVERIFY(host.hasHeightForWidth());
    QCOMPARE(host.heightForWidth(width), height);
    QCOMPARE(flow->minimumSize().width(), 100);
    QCOMPARE(flow->sizeHint(), QSize(260, 30));

    // A hidden item takes no room.
    items[1]->hide();
    QCOMPARE(flow->heightForWidth(200), 20);
}

void TstComponents::windowMinimumOnlyAsWindow()
{
    auto *view = new QWidget;
    Ui::setWindowMinimumSize(view, QSize(400, 300));
    QCOMPARE(view->minimumSize(), QSize(400, 300));
    QWidget host;
    view->setParent(&host);
    QCOMPARE(view->minimumSize(), QSize(0, 0));
    view->setParent(nullptr);
    QCOMPARE(view->minimumSize(), QSize(400, 300));
    delete view;
}

// ---- StableScrollArea

void TstComponents::scrollAreaWithoutSidewaysBarKeepsItsLeftEdge()
{
    // A page wider than the area (as while a long address shows), with a field at its right edge
    // that takes the focus.
    StableScrollArea area;
    area.setWidgetResizable(true);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *page = new QWidget;
    auto *row = new QHBoxLayout(page);
    auto *wide = new QLabel(u"x"_s);
    wide->setMinimumWidth(900);
    row->addWidget(wide);
    auto *field = new QLineEdit;
    row->addWidget(field);
    area.setWidget(page);
    area.resize(300, 200);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));

    area.ensureWidgetVisible(field);
    field->setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(area.horizontalScrollBar()->value(), 0);
}

// ---- Button font

void TstComponents::buttonsShareOneFont_data()
{
    QTest::addColumn<int>("larger"); // points added to the application's font
    QTest::newRow("default font") << 0;
    QTest::newRow("2 points larger") << 2;
}

void TstComponents::buttonsShareOneFont()
{
    QFETCH(int, larger);
    const QFont application = QApplication::font();
    QFont font = application;
    font.setPointSizeF(application.pointSizeF() + larger);
    QApplication::setFont(font);
    Appearance::apply(AppAppearance::system);

    // A card drawn in a heading's font, as a pane's cards are: the buttons in it take the button
    // font all the same, whatever kind they are and whatever font a view gave them.
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    auto *card = new QWidget;
    card->setFont(AppFont::semibold13());
    auto *cardRow = new QHBoxLayout(card);
    auto *plain = new QPushButton(u"Save .env"_s);
    auto *told = new QPushButton(u"Run Audit"_s);
    told->setFont(AppFont::semibold10());
    cardRow->addWidget(plain);
    cardRow->addWidget(told);
    cardRow->addWidget(Ui::smallButton(u"Create Snapshot"_s));
    cardRow->addWidget(Ui::button(u"Refresh"_s));
    cardRow->addWidget(Ui::prominentButton(u"Open in Browser"_s));
    cardRow->addWidget(new CopyButton(u"/var/log/php.log"_s, u"Copy Log Path"_s));
    row->addWidget(card);
    row->addWidget(new QPushButton(u"Open Debug Log File"_s));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QFont expected = Ui::buttonFont();
    QCOMPARE(expected.pointSizeF(), font.pointSizeF());
    QCOMPARE(expected.weight(), font.weight());
    const QList<QPushButton *> buttons = window.findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 7);
    for (const QPushButton *button : buttons) {
        QVERIFY2(button->font() == expected,
                 qPrintable(button->text() + u": "_s + button->font().toString()));
    }
    QApplication::setFont(application);
}

// ---- Rules

void TstComponents::rulesTakeTheMidColour_data()
{
    QTest::addColumn<int>("appearance");
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("shadow");

    for (AppAppearance appearance :
         {AppAppearance::light, AppAppearance::dark, AppAppearance::system}) {
        const char *scheme = appearance == AppAppearance::light ? "light"
            : appearance == AppAppearance::dark                 ? "dark"
                                                                : "system";
        QTest::addRow("%s plain across", scheme)
            << int(appearance) << int(QFrame::HLine) << int(QFrame::Plain);
        QTest::addRow("%s sunken across", scheme)
            << int(appearance) << int(QFrame::HLine) << int(QFrame::Sunken);
        QTest::addRow("%s plain down", scheme)
            << int(appearance) << int(QFrame::VLine) << int(QFrame::Plain);
    }
}

void TstComponents::rulesTakeTheMidColour()
{
    QFETCH(int, appearance);
    QFETCH(int, shape);
    QFETCH(int, shadow);

    Appearance::apply(AppAppearance(appearance));
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *rule = new QFrame;
    rule->setFrameShape(QFrame::Shape(shape));
    rule->setFrameShadow(QFrame::Shadow(shadow));
    rule->setFixedSize(40, 40);
    layout->addWidget(rule);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Every pixel of the rule is either the window or the mid colour, and the mid colour shows.
    const QImage image = grabImage(*rule);
    const QColor mid = window.palette().color(QPalette::Mid);
    const QColor background = window.palette().color(QPalette::Window);
    bool shown = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            QVERIFY2(near(pixel, mid) || near(pixel, background),
                     QByteArray(describe(pixel) + " at " + QByteArray::number(x) + ","
                                + QByteArray::number(y))
                         .constData());
            shown |= near(pixel, mid);
        }
    }
    QVERIFY(shown);
    Appearance::apply(AppAppearance::system);
}

void TstComponents::paletteFollowerRunsAfterASwitch()
{
    Appearance::apply(AppAppearance::light);
    QWidget window;
    auto *badge = new QLabel(u"12 ms"_s, &window);
    QList<QColor> seen;
    SystemColors::followPalette(badge, [badge, &seen] {
        seen << SystemColors::secondary(SystemColors::surroundingPalette(badge));
    });
    QCOMPARE(seen.size(), 1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    Appearance::apply(AppAppearance::dark);
    QTRY_COMPARE(seen.size(), 2);
    QCOMPARE(seen.last(), SystemColors::secondary(Appearance::palette(ColorScheme::dark)));
    // One change of scheme is one run, however many events it sends: every run it set off was
    // posted while it was applied, so what is still posted holds the rest.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(seen.size(), 2);
    Appearance::apply(AppAppearance::system);
}

enum class GivenColour { text, secondary, blue };

void TstComponents::textColourFollowsASwitch_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<bool>("button"); // a flat push button draws its text in ButtonText
    for (bool button : {false, true}) {
        const char *widget = button ? "button" : "label";
        QTest::addRow("%s in the text colour", widget) << int(GivenColour::text) << button;
        QTest::addRow("%s in the secondary colour", widget)
            << int(GivenColour::secondary) << button;
        QTest::addRow("%s in blue", widget) << int(GivenColour::blue) << button;
    }
}

// A colour of the scheme handed over by value, as views read it from their palette while they
// are built, is drawn in the new scheme's after a switch, readable on the window.
void TstComponents::textColourFollowsASwitch()
{
    QFETCH(int, given);
    QFETCH(bool, button);

    Appearance::apply(AppAppearance::light);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    QWidget *shown = nullptr;
    if (button) {
        auto *flat = new QPushButton(u"Clear"_s);
        flat->setFlat(true);
        shown = flat;
    } else {
        shown = new QLabel(u"Manage your local sites"_s);
    }
    layout->addWidget(shown);
    const QPalette light = window.palette();
    const QColor colour = GivenColour(given) == GivenColour::text
        ? light.color(QPalette::WindowText)
        : GivenColour(given) == GivenColour::secondary
        ? SystemColors::secondary(light)
        : SystemColors::color(SystemColor::blue, light);
    SystemColors::setTextColor(shown, colour);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    Appearance::apply(AppAppearance::dark);
    QTRY_VERIFY(SystemColors::isDark(window.palette()));
    const QPalette::ColorRole role = button ? QPalette::ButtonText : QPalette::WindowText;
    const QColor background = window.palette().color(QPalette::Window);
    QTRY_VERIFY2(SystemColors::contrast(over(shown->palette().color(role), background), background)
                     >= 4.5,
                 describe(shown->palette().color(role)).constData());
    if (GivenColour(given) == GivenColour::text)
        QCOMPARE(shown->palette().color(role), window.palette().color(QPalette::WindowText));
    // The accent stays recognisable: lightened, not replaced.
    const QColor drawn = shown->palette().color(role);
    if (GivenColour(given) == GivenColour::blue)
        QVERIFY2(drawn.blue() > drawn.red() + 60, describe(drawn).constData());
    Appearance::apply(AppAppearance::system);
}

// ---- ElidedLabel

void TstComponents::elidedPathKeepsItsEnds()
{
    const QString path = u"/home/developer/Projects/clients/acme/Sites/shop"_s;
    ElidedLabel label;
    label.setText(path);
    label.setElideMode(Qt::ElideMiddle);
    label.resize(label.fontMetrics().horizontalAdvance(path) / 2, label.sizeHint().height());
    const QString shown = label.shownText();
    QVERIFY2(shown.startsWith(u"/home"_s) && shown.endsWith(u"/shop"_s) && shown.contains(u'…'),
             qPrintable(shown));
    label.resize(label.fontMetrics().horizontalAdvance(path) + 10, label.height());
    QCOMPARE(label.shownText(), path);
}

void TstComponents::elidedPathKeepsTheFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("room"); // in average characters
    QTest::addColumn<QString>("start"); // what must stay at the start
    QTest::addColumn<QString>("end"); // what must stay at the end

    const QString deep
        = u"/var/www/shop/app/Http/Controllers/Admin/Orders/OrderController.php:42"_s;
    QTest::newRow("fits") << u"/srv/a.php:1"_s << 40 << u"/srv/a.php:1"_s << u"/srv/a.php:1"_s;
    // Qt's own middle eliding takes as much from the end as from the start: the name would lose
    // its first letters here.
    QTest::newRow("name whole, folders cut")
        << deep << 34 << u"/var"_s << u"/OrderController.php:42"_s;
    QTest::newRow("hardly more than the name")
        << deep << 26 << QString() << u"/OrderController.php:42"_s;
    QTest::newRow("name alone too wide") << deep << 12 << QString() << u":42"_s;
    QTest::newRow("no folder") << u"OrderController.php:42 and more words than fit"_s << 20
                               << u"Order"_s << u"fit"_s;
    QTest::newRow("relative") << u"app/Http/Controllers/Admin/OrderController.php"_s << 28 << u"a"_s
                              << u"/OrderController.php"_s;
}

void TstComponents::elidedPathKeepsTheFileName()
{
    QFETCH(QString, path);
    QFETCH(int, room);
    QFETCH(QString, start);
    QFETCH(QString, end);
    const QFontMetrics metrics(QApplication::font());
    const int width = metrics.averageCharWidth() * room;
    const QString shown = elidedPath(path, metrics, width);
    QVERIFY2(metrics.horizontalAdvance(shown) <= width, qPrintable(shown));
    QVERIFY2(shown.startsWith(start) && shown.endsWith(end), qPrintable(shown));
    QCOMPARE(shown == path, metrics.horizontalAdvance(path) <= width);
    QCOMPARE(shown.contains(u'…'), shown != path);
}

// ---- Tab order

void TstComponents::tabFollowsTheLayoutAfterLateControls()
{
    QWidget window;
    auto *before = new QLineEdit(&window);
    auto *part = new QWidget(&window);
    auto *after = new QPushButton(u"After"_s, &window);
    auto *column = new QVBoxLayout(&window);
    column->addWidget(before);
    column->addWidget(part);
    column->addWidget(after);
    auto *rows = new QVBoxLayout(part);
    auto *kept = new QCheckBox(u"Kept"_s);
    rows->addWidget(kept);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Made after the window: at the end of its focus chain, whatever their place.
    auto *top = new QPushButton(u"Top"_s);
    auto *row = new QWidget;
    auto *rowLine = new QHBoxLayout(row);
    auto *left = new QPushButton(u"Left"_s);
    auto *right = new QPushButton(u"Right"_s);
    rowLine->addWidget(left);
    rowLine->addWidget(right);
    rows->insertWidget(0, top);
    rows->addWidget(row);
    const auto tabbed = [&] {
        QList<QWidget *> order;
        for (QWidget *widget = before; order.size() < 6; widget = widget->nextInFocusChain()) {
            if (widget->focusPolicy() & Qt::TabFocus)
                order << widget;
        }
        return order;
    };
    QCOMPARE(tabbed().last(), right);

    Ui::orderTabByLayout(part);
    const QList<QWidget *> expected {before, top, kept, left, right, after};
    QCOMPARE(tabbed(), expected);
    // Again, with nothing new: the same order.
    Ui::orderTabByLayout(part);
    QCOMPARE(tabbed(), expected);
}

#include "tst_components.moc"
