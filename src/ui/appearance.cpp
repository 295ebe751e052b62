// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/appearance.h"

#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QApplication>
#include <QFrame>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

QPalette lightPalette()
{
    const QColor window(236, 236, 236);
    const QColor text(28, 28, 30);
    QPalette p(text, window, Qt::white, QColor(160, 160, 160), QColor(190, 190, 190), text,
               Qt::white);
    p.setColor(QPalette::Button, QColor(248, 248, 248));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::AlternateBase, QColor(244, 245, 245));
    p.setColor(QPalette::Midlight, QColor(222, 222, 222));
    p.setColor(QPalette::Shadow, QColor(120, 120, 120));
    p.setColor(QPalette::ToolTipBase, QColor(250, 250, 250));
    p.setColor(QPalette::ToolTipText, text);
    // Secondary text: readable on the window and on the grey of a selected row (4.5:1).
    p.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 153));
    p.setColor(QPalette::Highlight, QColor(0, 122, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0, 104, 218));
    p.setColor(QPalette::LinkVisited, QColor(128, 60, 200));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0, 0, 0, 64));
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(180, 180, 180));
    return p;
}

QPalette darkPalette()
{
    const QColor window(40, 40, 42);
    const QColor text(236, 236, 236);
    QPalette p(text, window, QColor(70, 70, 72), QColor(22, 22, 22), QColor(54, 54, 56), text,
               QColor(30, 30, 30));
    p.setColor(QPalette::Button, QColor(58, 58, 60));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::AlternateBase, QColor(36, 36, 38));
    p.setColor(QPalette::Midlight, QColor(62, 62, 64));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    p.setColor(QPalette::ToolTipBase, QColor(56, 56, 58));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 140));
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(65, 156, 255));
    p.setColor(QPalette::LinkVisited, QColor(190, 130, 255));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(255, 255, 255, 70));
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    return p;
}

// The icon the base style gives for a standard pixmap, asked for only when it is first drawn or
// measured.
class DeferredStandardIcon final : public QIconEngine
{
public:
    DeferredStandardIcon(QStyle *style, QStyle::StandardPixmap pixmap)
        : m_style(style)
        , m_pixmap(pixmap)
    { }

    QIconEngine *clone() const override { return new DeferredStandardIcon(*this); }
    QString key() const override { return u"DeferredStandardIcon"_s; }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    bool isNull() override { return icon().isNull(); }

private:
    const QIcon &icon()
    {
        if (!m_resolved) {
            m_icon = m_style ? m_style->standardIcon(m_pixmap) : QIcon();
            m_resolved = true;
        }
        return m_icon;
    }

    QPointer<QStyle> m_style;
    QStyle::StandardPixmap m_pixmap;
    QIcon m_icon;
    bool m_resolved = false;
};

// The style in use, platform's or Fusion, with three changes. Every framed push button it polishes
// takes the one button font, whatever font a view gave it or the widgets around it carry. A rule
// (a frame shaped as a line) is drawn in the palette's mid colour whatever shadow it was given,
// like the frames of the cards beside it, instead of a solid line of the text colour: under every
// style, the platform's own among them. And Fusion draws the outline of a check box or radio
// button a little darker than the window, which a dark window hides: an empty box shows as a
// black square. In a dark palette that outline is drawn from a light grey instead.
class AppStyle final : public QProxyStyle
{
public:
    explicit AppStyle(QStyle *base)
        : QProxyStyle(base)
        , m_fusion(baseStyle()->name().compare(u"fusion"_s, Qt::CaseInsensitive) == 0)
    { }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
        if (element == CE_ShapedFrame && frame
            && (frame->frameShape == QFrame::HLine || frame->frameShape == QFrame::VLine)) {
            const QRect area = option->rect;
            const QRect line = frame->frameShape == QFrame::HLine
                ? QRect(area.left(), area.center().y(), area.width(), 1)
                : QRect(area.center().x(), area.top(), 1, area.height());
            painter->fillRect(line, option->palette.color(QPalette::Mid));
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void polish(QWidget *widget) override
    {
        QProxyStyle::polish(widget);
        // A flat button is a link, drawn in the font of the text it stands in.
        if (auto *button = qobject_cast<QPushButton *>(widget); button && !button->isFlat())
            Ui::useButtonFont(button);
    }
    using QProxyStyle::polish;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (m_fusion && button
            && (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton)
            && SystemColors::isDark(option->palette)) {
            QStyleOptionButton outlined(*button);
            // Fusion's outline is the window colour darkened by 140 %.
            outlined.palette.setColor(QPalette::Window, QColor(190, 190, 192));
            QProxyStyle::drawPrimitive(element, &outlined, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    QIcon standardIcon(StandardPixmap pixmap, const QStyleOption *option,
                       const QWidget *widget) const override
    {
        // Every menu bar asks for its extension arrow as it is made, though it shows it only when
        // its menus do not fit; the base style reads it through every image format plugin, which
        // loads them all, before the first window is drawn.
        if (!option
            && (pixmap == SP_ToolBarHorizontalExtensionButton
                || pixmap == SP_ToolBarVerticalExtensionButton))
            return QIcon(new DeferredStandardIcon(baseStyle(), pixmap));
        return QProxyStyle::standardIcon(pixmap, option, widget);
    }

private:
    bool m_fusion;
};

// The name of the style in use, through the proxy around it.
QString styleName(const QStyle *style)
{
    if (const auto *proxy = qobject_cast<const QProxyStyle *>(style))
        return proxy->baseStyle()->name();
    return style->name();
}

// The style the platform picked, remembered before the first forced scheme replaces it.
QString platformStyleName()
{
    static const QString name = styleName(QApplication::style());
    return name;
}

void useStyle(const QString &name)
{
    const bool wrapped = dynamic_cast<const AppStyle *>(QApplication::style());
    if (wrapped && styleName(QApplication::style()).compare(name, Qt::CaseInsensitive) == 0)
        return;
    QStyle *base = QStyleFactory::create(name);
    if (!base)
        base = QStyleFactory::create(u"Fusion"_s);
    QApplication::setStyle(new AppStyle(base));
}

// A widget under a style sheet keeps the palette it was polished with: its buttons and fields
// would keep the old scheme's faces. Polished again, it takes the new palette.
void repolishStyleSheetWidgets()
{
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets) {
        QStyle *style = widget->style();
        if (style->inherits("QStyleSheetStyle")) {
            style->unpolish(widget);
            style->polish(widget);
        }
    }
}

} // namespace

namespace Appearance {

QPalette palette(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? darkPalette() : lightPalette();
}

void apply(AppAppearance appearance)
{
    const QString platformStyle = platformStyleName();
    const std::optional<ColorScheme> scheme = AppAppearances::colorScheme(appearance);
    if (scheme) {
        useStyle(u"Fusion"_s);
        QApplication::setPalette(palette(*scheme));
    } else {
        useStyle(platformStyle);
        // A palette with no roles set resolves entirely to the platform's own.
        QApplication::setPalette(QPalette());
    }
    repolishStyleSheetWidgets();
}

} // namespace Appearance
