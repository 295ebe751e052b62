// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/embeddedtoolwrapper.h"

#include "core/navigation.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Builds a tool page: a bar with a back button and the tool's icon and title, a divider, and the
// tool's widget filling the rest. Construction runs top to bottom and ends by colouring the parts,
// which must all exist by then; a later palette or style change colours them again. A click on the
// back button writes the stored return section into the shared navigation state, and setting
// another return section relabels the button at the same time, so the label and the destination
// agree.
void setSymbol(QLabel *label, const QString &symbol, const QColor &color, const QFont &font)
{
    const int extent = AppFont::pixelSize(font);
    label->setPixmap(Icons::pixmap(symbol, color, extent, label->devicePixelRatioF()));
    label->setFixedSize(extent, extent);
}

// Starts from a copy of the widget's palette, so roles other than the two text roles keep their
// colours.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::ButtonText, color);
    widget->setPalette(pal);
}

// A chromeless button whose label is laid out by its children.
class BackButton final : public QAbstractButton
{
public:
    explicit BackButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        m_chevron = new QLabel(this);
        m_text = new QLabel(EmbeddedToolWrapper::tr("Developer Tools"), this);
        m_text->setFont(AppFont::semibold11());
        row->addWidget(m_chevron, 0, Qt::AlignVCenter);
        row->addWidget(m_text, 0, Qt::AlignVCenter);
        // Mouse events pass through both labels to the button, which turns press and release into
        // clicked().
        m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The base class holds the text too, although nothing paints it from there: text() and
        // accessibility read it.
        setText(m_text->text());
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setLabel(const QString &text)
    {
        m_text->setText(text);
        setText(text);
        // The size policy is Fixed, so the surrounding layout must ask for the new size hint when
        // the label gets longer or shorter.
        updateGeometry();
    }
    void setColor(const QColor &color)
    {
        setSymbol(m_chevron, QStringLiteral("chevron.left"), color, AppFont::semibold11());
        setTextColor(m_text, color);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    // The children draw the label; the button itself has no chrome.
    void paintEvent(QPaintEvent *) override { }

private:
    QLabel *m_chevron = nullptr;
    QLabel *m_text = nullptr;
};

} // namespace

// The navigation state is held by reference and must outlive this widget.
EmbeddedToolWrapper::EmbeddedToolWrapper(NavigationState &navigationState, const QString &title,
                                         const QString &icon, const ContentFactory &content,
                                         QWidget *parent)
    : QWidget(parent)
    , m_navigationState(navigationState)
    , m_title(title)
    , m_icon(icon)
    , m_returnSection(AppSection::tools)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("toolBar"));
    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(16, 10, 16, 10);
    m_backButton = new BackButton(m_bar);
    connect(m_backButton, &QAbstractButton::clicked, this, &EmbeddedToolWrapper::backToTools);
    bar->addWidget(m_backButton, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    auto *identity = new QHBoxLayout;
    identity->setSpacing(6);
    m_iconLabel = new QLabel(m_bar);
    m_titleLabel = new QLabel(title, m_bar);
    m_titleLabel->setFont(AppFont::semibold11());
    identity->addWidget(m_iconLabel, 0, Qt::AlignVCenter);
    identity->addWidget(m_titleLabel, 0, Qt::AlignVCenter);
    bar->addLayout(identity);
    column->addWidget(m_bar);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addWidget(divider);

    // Widgets keep their own state, so the tool is built once rather than at every repaint.
    m_content = content ? content() : nullptr;
    // An empty factory, or one that returns null, yields a blank widget, so content() is not null
    // after construction.
    if (!m_content)
        m_content = new QWidget;
    // Parenting hands ownership over: the tool is deleted with the wrapper.
    m_content->setParent(this);
    m_content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(m_content, 1);
    // A tool whose name follows what it shows titles the bar itself.
    if (m_content->metaObject()->indexOfSignal("toolTitleChanged(QString)") >= 0) {
        // The property supplies the title of the moment, since a signal sent before the connection
        // is missed. The connection goes by signature because the content is known here only as a
        // QWidget.
        m_titleLabel->setText(m_content->property("toolTitle").toString());
        connect(m_content, SIGNAL(toolTitleChanged(QString)), m_titleLabel, SLOT(setText(QString)));
    }

    applyColors();
}

void EmbeddedToolWrapper::backToTools()
{
    m_navigationState.setSelectedSection(m_returnSection);
}

void EmbeddedToolWrapper::returnTo(AppSection section)
{
    m_returnSection = section;
    // The cast holds because the constructor stores nothing but a BackButton here. qobject_cast
    // would not do, as that class has no Q_OBJECT.
    static_cast<BackButton *>(m_backButton)
        ->setLabel(section == AppSection::tools ? tr("Developer Tools")
                                                : AppSections::title(section));
}

void EmbeddedToolWrapper::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The bar's tint is painted by the parent, beneath the bar's children.
    p.fillRect(m_bar->geometry(), SystemColors::withOpacity(palette().color(QPalette::Base), 0.2));
}

void EmbeddedToolWrapper::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColors();
}

void EmbeddedToolWrapper::applyColors()
{
    // Colours as text, readable on the bar as painted and on the window around it. They are
    // worked out from this widget's own palette: when it changes, the bar's and the labels' have
    // not yet.
    const QPalette pal = palette();
    const QColor window = pal.color(QPalette::Window);
    // The opaque colour that the translucent fill of paintEvent() gives over the window; both must
    // use the same 0.2, or the text is matched to a background that is not on screen.
    const QColor bar = SystemColors::composited(
        SystemColors::withOpacity(pal.color(QPalette::Base), 0.2), window);
    const auto readable = [&](const QColor &color) {
        return SystemColors::readableOn(SystemColors::readableOn(color, window), bar);
    };
    static_cast<BackButton *>(m_backButton)
        ->setColor(readable(SystemColors::color(SystemColor::blue, pal)));
    const QColor secondary = readable(SystemColors::secondary(pal));
    setSymbol(m_iconLabel, m_icon, secondary, AppFont::regular11());
    setTextColor(m_titleLabel, secondary);
}
