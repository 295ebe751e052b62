// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/searchfield.h"

#include "ui/appfont.h"
#include "ui/focusring.h"
#include "ui/icons.h"
#include "ui/plainbutton.h"
#include "ui/systemcolors.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace {
// Wraps a frameless line edit in a widget that paints the box, its outline and the focus ring. A
// text change, whether typed or set by code, comes through the edit's signal, which shows or hides
// the clear button before the field's own signal goes out. The edit holds the text and the prompt,
// so the field keeps no second copy that could drift. The icons are rendered with their colours
// fixed, so a palette change renders them again.
constexpr int glyphSize = 12;
constexpr qreal cornerRadius = 6;
} // namespace

SearchField::SearchField(const QString &prompt, std::optional<int> fieldWidth, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"searchField"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_icon = new QLabel(this);
    m_icon->setObjectName(u"searchIcon"_s);
    m_icon->setFixedSize(glyphSize, glyphSize);

    m_edit = new QLineEdit(this);
    m_edit->setObjectName(u"searchEdit"_s);
    m_edit->setFrame(false);
    m_edit->setFont(AppFont::regular11());
    setPrompt(prompt);
    m_edit->setClearButtonEnabled(false);
    // The field draws the background; the edit stays see-through over it.
    QPalette editPalette = m_edit->palette();
    editPalette.setColor(QPalette::Base, Qt::transparent);
    m_edit->setPalette(editPalette);

    m_clear = new PlainButton(QIcon(), glyphSize, 1, this);
    m_clear->setObjectName(u"clearButton"_s);
    m_clear->setToolTip(u"Clear search"_s);
    m_clear->setAccessibleName(u"Clear search"_s);
    // A click on the button leaves the focus in the edit, so typing can go on.
    m_clear->setFocusPolicy(Qt::NoFocus);
    m_clear->hide();

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(7, 4, 7, 4);
    layout->setSpacing(5);
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    layout->addWidget(m_edit, 1, Qt::AlignVCenter);
    layout->addWidget(m_clear, 0, Qt::AlignVCenter);

    setFocusProxy(m_edit);
    // The field draws the ring for its edit, which has no frame of its own to show the focus.
    m_edit->installEventFilter(this);

    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_clear->setVisible(!text.isEmpty());
        Q_EMIT textChanged(text);
    });
    // Clearing takes the same path as typing: the edit's signal then hides the button and tells
    // the listeners.
    connect(m_clear, &PlainButton::clicked, this, [this] { setText(QString()); });

    refreshIcons();
    setFieldWidth(fieldWidth);
}

QString SearchField::text() const
{
    return m_edit->text();
}

void SearchField::setText(const QString &text)
{
    // Setting a line edit's text moves the cursor to the end and drops the selection and undo
    // history. Skipping an equal text lets a listener write back what it was just sent without
    // disturbing the typing.
    if (text != m_edit->text())
        m_edit->setText(text);
}

QString SearchField::prompt() const
{
    return m_edit->placeholderText();
}

void SearchField::setPrompt(const QString &prompt)
{
    m_edit->setPlaceholderText(prompt);
    // The placeholder is gone once the field holds text: a screen reader names it by the prompt.
    QString name = prompt.trimmed();
    // Three typed dots go one by one, so "Find..." is announced as "Find"; an empty name ends the
    // loop.
    while (name.endsWith(u'.') || name.endsWith(u'…'))
        name.chop(1);
    m_edit->setAccessibleName(name);
}

void SearchField::setFieldWidth(std::optional<int> width)
{
    m_fieldWidth = width;
    if (width) {
        setFixedWidth(*width);
    } else {
        // Lifts both limits that an earlier setFixedWidth() set; otherwise the old width would
        // stay in force.
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

void SearchField::setLeastWidth(int least)
{
    // Only the minimum changes: with a width of 200, a least of 120 allows 120 to 200, and a least
    // of 250 is cut to 200. Call it after setFieldWidth(), which sets the minimum anew.
    if (m_fieldWidth)
        setMinimumWidth(qMin(least, *m_fieldWidth));
}

QSize SearchField::sizeHint() const
{
    QSize hint = QWidget::sizeHint();
    if (m_fieldWidth)
        hint.setWidth(*m_fieldWidth);
    return hint;
}

void SearchField::refreshIcons()
{
    const QColor secondary = SystemColors::secondary(palette());
    m_icon->setPixmap(
        Icons::pixmap(u"magnifyingglass"_s, secondary, glyphSize, devicePixelRatioF()));
    m_clear->setIcon(
        Icons::icon(u"xmark.circle.fill"_s, SystemColors::withOpacity(secondary, 0.7)));
}

bool SearchField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit
        && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void SearchField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refreshIcons();
}

void SearchField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, the outline one pixel wide falls on whole pixels and stays inside the
    // widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(palette().color(QPalette::Base));
    p.setPen(QPen(SystemColors::withOpacity(SystemColors::secondary(palette()), 0.25), 1));
    p.drawRoundedRect(bounds, cornerRadius - 0.5, cornerRadius - 0.5);
    if (m_edit->hasFocus())
        Ui::paintFocusRing(p, QRectF(rect()), palette(), cornerRadius);
}
