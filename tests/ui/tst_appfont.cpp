// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/appearance.h"
#include "ui/appfont.h"
#include "ui/systemcolors.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

using Token = const QFont &(*)();

// Maps a token's name to its accessor rather than to a font, so no font is made until a test calls
// the pointer. The table itself is built on the first call and then shared by the tests that read
// it.
const QHash<QString, Token> &tokens()
{
    static const QHash<QString, Token> table {
        {u"bold16"_s, &AppFont::bold16},
        {u"semibold13"_s, &AppFont::semibold13},
        {u"regular12"_s, &AppFont::regular12},
        {u"semibold12"_s, &AppFont::semibold12},
        {u"regular11"_s, &AppFont::regular11},
        {u"semibold11"_s, &AppFont::semibold11},
        {u"regular10"_s, &AppFont::regular10},
        {u"semibold10"_s, &AppFont::semibold10},
        {u"bold9"_s, &AppFont::bold9},
        {u"monoRegular11"_s, &AppFont::monoRegular11},
        {u"monoSemibold11"_s, &AppFont::monoSemibold11},
        {u"monoRegular10"_s, &AppFont::monoRegular10},
        {u"monoSemibold10"_s, &AppFont::monoSemibold10},
        {u"monoBold9"_s, &AppFont::monoBold9},
    };
    return table;
}

} // namespace

// Qt Test runs the slots in the order declared here and pairs a slot with its "_data" namesake by
// name: the data slot fills the table, then the test slot runs once per row. Renaming one of a
// pair without the other breaks the link.
class TstAppFont : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tokens_data();
    void tokens();
    void pixelSizeIsTheLoadedFonts();
    void httpMethodColors_data();
    void httpMethodColors();
    void unknownMethodFollowsPalette();
};

// Rows carry the token's name, which must also be a key of the lookup table above. A token added
// only to that table gets its pixel size checked, but not its point size, weight or pitch.
void TstAppFont::tokens_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<qreal>("pointSize");
    QTest::addColumn<int>("weight"); // 0: left unset
    QTest::addColumn<bool>("monospaced");

    // Copied into int because a streamed value must have exactly the type of its column; the
    // QFont::Weight enumerators themselves would not match.
    const int bold = QFont::Bold;
    const int semibold = QFont::DemiBold;
    QTest::newRow("bold16") << u"bold16"_s << 16.0 << bold << false;
    QTest::newRow("semibold13") << u"semibold13"_s << 13.0 << semibold << false;
    QTest::newRow("regular12") << u"regular12"_s << 12.0 << 0 << false;
    QTest::newRow("semibold12") << u"semibold12"_s << 12.0 << semibold << false;
    QTest::newRow("regular11") << u"regular11"_s << 11.0 << 0 << false;
    QTest::newRow("semibold11") << u"semibold11"_s << 11.0 << semibold << false;
    QTest::newRow("regular10") << u"regular10"_s << 10.0 << 0 << false;
    QTest::newRow("semibold10") << u"semibold10"_s << 10.0 << semibold << false;
    QTest::newRow("bold9") << u"bold9"_s << 9.0 << bold << false;
    QTest::newRow("monoRegular11") << u"monoRegular11"_s << 11.0 << 0 << true;
    QTest::newRow("monoSemibold11") << u"monoSemibold11"_s << 11.0 << semibold << true;
    QTest::newRow("monoRegular10") << u"monoRegular10"_s << 10.0 << 0 << true;
    QTest::newRow("monoSemibold10") << u"monoSemibold10"_s << 10.0 << semibold << true;
    QTest::newRow("monoBold9") << u"monoBold9"_s << 9.0 << bold << true;
}

void TstAppFont::tokens()
{
    QFETCH(QString, token);
    QFETCH(qreal, pointSize);
    QFETCH(int, weight);
    QFETCH(bool, monospaced);

    // The leading :: is needed, since plain tokens() would name this slot. A missing key yields a
    // null pointer, which the next line stops on before it can be called.
    const Token read = ::tokens().value(token);
    QVERIFY(read);
    const QFont &font = read();
    // One font per token: every read hands out the same object.
    QCOMPARE(&read(), &font);

    QCOMPARE(font.pointSizeF(), pointSize);
    const QFont base = QFontDatabase::systemFont(monospaced ? QFontDatabase::FixedFont
                                                            : QFontDatabase::GeneralFont);
    // A token without a weight of its own must keep the system font's: regular12 has 0 and is
    // compared with base, bold16 with QFont::Bold.
    QCOMPARE(font.weight(), weight == 0 ? base.weight() : QFont::Weight(weight));
    // What the reader sees, whatever flags the installed faces carry.
    const QFontMetricsF metrics(font);
    // Three narrow letters are as wide as three broad ones only in a fixed-pitch face. Comparing
    // the outcome with the flag checks both ways: a mono token must give equal widths, the others
    // unequal ones.
    QCOMPARE(metrics.horizontalAdvance(u"iii"_s) == metrics.horizontalAdvance(u"WWW"_s),
             monospaced);
    if (!monospaced)
        QCOMPARE(font.family(), base.family());
}

void TstAppFont::pixelSizeIsTheLoadedFonts()
{
    // Every token, and sizes that round either way or are given in pixels: the size worked out
    // without loading the font is the one the loaded font reports.
    QList<QFont> fonts;
    // Iterating a QHash yields its values in no set order, which does not matter here as each font
    // is checked by itself.
    for (const Token read : ::tokens())
        fonts << read();
    // At 96 dpi, 10.4 points are 13.87 pixels and 10.6 are 14.13, so one rounds up and the other
    // down. The font is a copy, so resizing it leaves the shared token alone.
    for (const qreal points : {7.5, 10.4, 10.5, 10.6, 13.3, 48.0}) {
        QFont font = AppFont::regular11();
        font.setPointSizeF(points);
        fonts << font;
    }
    // Setting a pixel size leaves the point size at -1, so this font cannot be converted from
    // points.
    QFont pixels = AppFont::semibold12();
    pixels.setPixelSize(19);
    fonts << pixels;
    for (const QFont &font : std::as_const(fonts))
        QCOMPARE(AppFont::pixelSize(font), QFontInfo(font).pixelSize());
}

void TstAppFont::httpMethodColors_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("expected"); // a SystemColor, or -1 for secondary

    const int green = int(SystemColor::green);
    const int blue = int(SystemColor::blue);
    const int orange = int(SystemColor::orange);
    const int red = int(SystemColor::red);
    QTest::newRow("GET") << u"GET"_s << green;
    QTest::newRow("get") << u"get"_s << green;
    QTest::newRow("Get") << u"Get"_s << green;
    QTest::newRow("POST") << u"POST"_s << blue;
    QTest::newRow("post") << u"post"_s << blue;
    QTest::newRow("PUT") << u"PUT"_s << orange;
    QTest::newRow("patch") << u"patch"_s << orange;
    QTest::newRow("PATCH") << u"PATCH"_s << orange;
    QTest::newRow("delete") << u"delete"_s << red;
    QTest::newRow("HEAD") << u"HEAD"_s << -1;
    QTest::newRow("OPTIONS") << u"OPTIONS"_s << -1;
    QTest::newRow("CONNECT") << u"CONNECT"_s << -1;
    QTest::newRow("empty") << QString() << -1;
    // Case is ignored but blanks are not trimmed: "post" is blue while "POST " falls back to
    // secondary.
    QTest::newRow("leading blank") << u" GET"_s << -1;
    QTest::newRow("trailing blank") << u"POST "_s << -1;
    QTest::newRow("trailing newline") << u"DELETE\n"_s << -1;
}

void TstAppFont::httpMethodColors()
{
    QFETCH(QString, method);
    QFETCH(int, expected);
    const QPalette palette = QGuiApplication::palette();
    // Tested by sign, not for zero, so an enumerator with the value 0 still counts as a colour.
    const QColor want = expected < 0 ? SystemColors::secondary(palette)
                                     : SystemColors::color(SystemColor(expected), palette);
    QCOMPARE(httpMethodColor(method), want);
}

void TstAppFont::unknownMethodFollowsPalette()
{
    const QPalette light = Appearance::palette(ColorScheme::light);
    const QPalette dark = Appearance::palette(ColorScheme::dark);
    QCOMPARE(httpMethodColor(u"HEAD"_s, dark), SystemColors::secondary(dark));
    // Without this, a secondary colour that ignored its palette would pass the comparison above.
    QVERIFY(httpMethodColor(u"HEAD"_s, dark) != httpMethodColor(u"HEAD"_s, light));
    // Secondary is neither the primary text colour nor invisible.
    const QColor secondary = SystemColors::secondary(light);
    QVERIFY(secondary != light.color(QPalette::WindowText));
    // A fully transparent colour would also differ from the text colour, so the alpha is checked
    // separately.
    QVERIFY(secondary.alpha() > 0);
}

// Creates the application object before the slots run; the font and palette calls depend on it.
QTEST_MAIN(TstAppFont)
#include "tst_appfont.moc"
