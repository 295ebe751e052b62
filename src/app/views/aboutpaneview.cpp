// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/aboutpaneview.h"

#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Shown by versionLine() when the version source gives no text for a part.
const QString fallbackVersion = QStringLiteral("1.4.1");
const QString fallbackBuild = QStringLiteral("11");

QColor purple(const QPalette &palette)
{
    return SystemColors::isDark(palette) ? QColor(191, 90, 242) : QColor(175, 82, 222);
}

// The round mark: a blue-to-purple disc with the mountains on it.
class Mark final : public QWidget
{
public:
    explicit Mark(QWidget *parent)
        : QWidget(parent)
    {
        // The fixed size keeps the disc a circle: paintEvent() fills the whole rectangle with an
        // ellipse.
        setFixedSize(100, 100);
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(20);
        shadow->setOffset(0, 5);
        // The widget takes ownership of the effect; updateShadow() gets it back from there rather
        // than from a field.
        setGraphicsEffect(shadow);
        updateShadow();
    }
    void updateShadow()
    {
        // The cast relies on the constructor having installed a drop shadow before the first call.
        // Another kind of effect on this widget would break it.
        auto *shadow = static_cast<QGraphicsDropShadowEffect *>(graphicsEffect());
        // The effect stores a plain colour and does not follow the palette, so it has to be set
        // again after each palette change. The update() below redraws the disc, whose gradient
        // reads the palette while painting.
        shadow->setColor(
            SystemColors::withOpacity(SystemColors::color(SystemColor::blue, palette()), 0.25));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF disc(rect());
        // In a right-to-left layout the gradient is mirrored: blue starts at the top right and
        // purple ends at the bottom left.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        QLinearGradient gradient(rtl ? disc.topRight() : disc.topLeft(),
                                 rtl ? disc.bottomLeft() : disc.bottomRight());
        gradient.setColorAt(0, SystemColors::color(SystemColor::blue, palette()));
        gradient.setColorAt(1, purple(palette()));
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawEllipse(disc);

        QFont font;
        font.setPointSizeF(48);
        // The point size is turned into pixels because the glyph is placed by hand: an extent of
        // 64 in the 100-pixel mark would leave 18 on each side.
        const int extent = AppFont::pixelSize(font);
        const QPixmap glyph = Icons::pixmap(QStringLiteral("mountain.2.fill"), Qt::white, extent,
                                            devicePixelRatioF());
        const QRectF target((width() - extent) / 2.0, (height() - extent) / 2.0, extent, extent);
        // The target is in the widget's coordinates and the source in the pixmap's own pixels, so
        // the whole glyph lands in the square at any display scale.
        p.drawPixmap(target, glyph, QRectF(glyph.rect()));
    }
};

// A string is returned as it is, even an empty one. The number 12 or an unset value gives the
// fallback.
QString textOr(const QVariant &value, const QString &fallback)
{
    // Only real text counts: a number or anything else stands for a broken value.
    if (value.typeId() != QMetaType::QString)
        return fallback;
    return value.toString();
}

} // namespace

AboutPaneView::VersionInfo AboutPaneView::applicationVersionInfo()
{
    VersionInfo info;
    const QString version = QCoreApplication::applicationVersion();
    // An empty application version is not stored, as textOr() would accept the empty string and
    // show a gap.
    if (!version.isEmpty())
        info.version = version;
#ifdef CALVORA_BUILD
    info.build = QStringLiteral(CALVORA_BUILD);
#endif
    return info;
}

// With neither part given as text the line reads "Version 1.4.1 (Build 11)". Both parts go into
// one arg() call, so a "%2" inside the version is not replaced by the build.
QString AboutPaneView::versionLine(const VersionInfo &info)
{
    return QStringLiteral("Version %1 (Build %2)")
        .arg(textOr(info.version, fallbackVersion), textOr(info.build, fallbackBuild));
}

AboutPaneView::AboutPaneView(QWidget *parent)
    : AboutPaneView(&AboutPaneView::applicationVersionInfo, parent)
{ }

// The source is kept and called again at each refresh(), so what it refers to must live as long as
// the view.
AboutPaneView::AboutPaneView(VersionSource source, QWidget *parent)
    : QWidget(parent)
    , m_source(std::move(source))
{
    auto *column = new QVBoxLayout(this);
    column->setSpacing(24);
    // This stretch and the equal one at the end share the spare height, which keeps the content
    // centred vertically.
    column->addStretch(1);

    m_mark = new Mark(this);
    column->addWidget(m_mark, 0, Qt::AlignHCenter);

    auto *nameBlock = new QVBoxLayout;
    nameBlock->setSpacing(4);
    m_name = new QLabel(tr("CALVORA"), this);
    QFont nameFont;
    nameFont.setPointSizeF(24);
    nameFont.setWeight(QFont::Black);
    m_name->setFont(nameFont);
    m_name->setAlignment(Qt::AlignHCenter);
    m_tagline = new QLabel(tr("Local Development, elevated."), this);
    m_tagline->setFont(AppFont::semibold12());
    m_tagline->setAlignment(Qt::AlignHCenter);
    nameBlock->addWidget(m_name, 0, Qt::AlignHCenter);
    nameBlock->addWidget(m_tagline, 0, Qt::AlignHCenter);
    column->addLayout(nameBlock);

    m_version = new QLabel(this);
    m_version->setFont(AppFont::regular11());
    m_version->setAlignment(Qt::AlignHCenter);
    m_version->setContentsMargins(0, 8, 0, 0);
    column->addWidget(m_version, 0, Qt::AlignHCenter);

    column->addStretch(1);

    // Comes after the mark and the labels are made, since applyColors() and refresh() use their
    // pointers unchecked.
    applyColors();
    refresh();
}

void AboutPaneView::refresh()
{
    // Calling an empty std::function would throw, so a missing source is replaced by a default
    // VersionInfo.
    m_version->setText(versionLine(m_source ? m_source() : VersionInfo {}));
}

void AboutPaneView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Asked again at each showing, so a version set after construction still appears.
    refresh();
}

void AboutPaneView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // applyColors() sets palettes on the labels alone. Their change events go to them and not to
    // this view, so it does not call itself again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColors();
}

void AboutPaneView::applyColors()
{
    const QColor secondary = SystemColors::secondary(palette());
    for (QLabel *label : {m_tagline, m_version}) {
        // Starts from the label's own palette and replaces one role, leaving the others alone. The
        // name label is left out and keeps the normal text colour.
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, secondary);
        label->setPalette(pal);
    }
    // The cast holds because the constructor puts nothing but a Mark in m_mark.
    static_cast<Mark *>(m_mark)->updateShadow();
}
