// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/maildetail.h"

#include "capture/views/captureviewparts.h"
#include "platform/desktop.h"
#include "ui/appfont.h"
#include "ui/copybutton.h"
#include "ui/dateformat.h"
#include "ui/elidedlabel.h"
#include "ui/flowlayout.h"
#include "ui/icons.h"
#include "ui/segmentedcontrol.h"
#include "ui/systemcolors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace CaptureViewParts;

namespace {

// The segments of the mode switch, in their order.
constexpr MailDetail::ViewMode modeOrder[]
    = {MailDetail::ViewMode::plain, MailDetail::ViewMode::rich, MailDetail::ViewMode::source};

// The inverse of modeOrder: source gives 2, for example. A mode absent from the table falls back
// to segment 0, the plain text.
int segmentOf(MailDetail::ViewMode mode)
{
    // The bound 3 is the length of modeOrder. A further mode needs a new entry there, a higher
    // bound here and in the switch's index handler, and a label in the same position in
    // buildHeader.
    for (int i = 0; i < 3; ++i) {
        if (modeOrder[i] == mode)
            return i;
    }
    return 0;
}

// With wrap the text follows the pane's width; without it long lines keep their length and scroll
// sideways, which suits the HTML source.
QPlainTextEdit *readOnlyText(const QFont &font, bool wrap, QWidget *parent)
{
    auto *text = new QPlainTextEdit(parent);
    text->setReadOnly(true);
    text->setFont(font);
    text->setFrameShape(QFrame::NoFrame);
    text->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    // Must come after setReadOnly, which resets the interaction flags and would drop the keyboard
    // selection.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return text;
}

// The first web view in a window changes the kind of surface the window draws on, and the
// toolkit makes a new native window for it. A window the window manager had placed would be
// placed anew; given its place as its own, the new one comes back where the old one was.
void keepWindowInPlace(QWidget *widget)
{
    // A hidden window has no place to keep, and one already marked as moved needs nothing. Moving
    // a window to its own position shifts nothing but sets WA_Moved, so later calls fall through.
    QWidget *window = widget->window();
    if (window->isVisible() && !window->testAttribute(Qt::WA_Moved))
        window->move(window->pos());
}

// A sender or the recipients on one line, ending in an ellipsis where the pane is too narrow; the
// tooltip holds the whole text.
QLabel *addressLabel(const QColor &color, QWidget *parent)
{
    // Starts empty; refreshHeader sets the text and the tooltip together for each message.
    auto *label = new ElidedLabel(parent);
    label->setFont(AppFont::regular12());
    SystemColors::setTextColor(label, color);
    return label;
}

} // namespace

// The phone-sized stage of the rendered mail: a rounded body with a speaker slit above the
// screen, on the control background, with a faint outline and shadow.
class PhoneFrame final : public QWidget
{
public:
    explicit PhoneFrame(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("phoneFrame"));
        auto *column = new QVBoxLayout(this);
        // With a shadow of 10 this gives 18 px at the sides, 14 at the top and 22 at the bottom.
        // The sides and the bottom include the room the shadow is painted in; the top has none,
        // because the body starts at the widget's upper edge.
        column->setContentsMargins(8 + shadow, 8 + 6, 8 + shadow, 8 + shadow + 4);
        column->setSpacing(6 + 4 + 6);
        m_screen = new QWidget(this);
        m_screen->setObjectName(QStringLiteral("phoneScreen"));
        // As tall as a phone where the pane has the room, shorter where it has not: the page
        // scrolls inside, and never runs past the frame.
        m_screen->setFixedWidth(MailDetail::phoneWidth);
        m_screen->setMinimumHeight(MailDetail::phoneMinimumHeight);
        m_screen->setMaximumHeight(MailDetail::phoneHeight);
        m_screen->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        auto *screenLayout = new QVBoxLayout(m_screen);
        screenLayout->setContentsMargins(0, 0, 0, 0);
        column->addSpacing(0);
        column->addWidget(m_screen, 0, Qt::AlignHCenter);
        // The width is fixed and the size hint is the greatest height, so the frame can shrink
        // with a low pane, down to the screen's minimum, but doesn't grow beyond a whole phone.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    }

    QWidget *screen() const { return m_screen; }

    // A whole phone's height, whatever the page inside asks for.
    QSize sizeHint() const override
    {
        // Built from the same margins and spacing the constructor set: 18 + 18 = 36 px wider than
        // phoneWidth and 14 + 16 + 22 = 52 px taller than phoneHeight. Changing the margins there
        // changes the hint too.
        const QMargins margins = layout()->contentsMargins();
        return {margins.left() + MailDetail::phoneWidth + margins.right(),
                margins.top() + layout()->spacing() + MailDetail::phoneHeight + margins.bottom()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette &pal = palette();
        // Leaves 10 px at each side and 14 at the bottom: the widest ring reaches 10 px out and is
        // shifted 4 px down, so the shadow just fits below.
        const QRectF body = QRectF(rect()).adjusted(shadow, 0, -shadow, -shadow - 4);
        // A soft shadow 4 px below: a few widening, fading outlines.
        for (int i = shadow; i > 0; --i) {
            // Painted from the widest ring inwards. Every ring is a filled shape covering the
            // smaller ones, so the faint alphas add up towards the body: by the formula below i =
            // 7 has alpha 1 of 255 and i = 1 has 2.
            QPainterPath ring;
            ring.addRoundedRect(body.translated(0, 4).adjusted(-i, -i, i, i), 20 + i, 20 + i);
            painter.fillPath(
                ring, QColor(0, 0, 0, int(38.0 / (shadow * 1.5) * (shadow - i + 1) / shadow)));
        }
        // Painted after the shadow, since the rings are filled and would otherwise darken the
        // inside of the phone.
        QPainterPath outline;
        outline.addRoundedRect(body, 20, 20);
        painter.fillPath(outline, pal.color(QPalette::Base));
        painter.setPen(QPen(SystemColors::withOpacity(SystemColors::secondary(pal), 0.3), 2));
        painter.drawPath(outline);
        // The speaker slit.
        QPainterPath slit;
        // 40 by 4 px, centred, and 14 px below the body's top, the same 8 + 6 as the layout's top
        // margin. The corner radius of 2 is half the height, which makes the ends round.
        const QRectF capsule(body.center().x() - 20, body.top() + 8 + 6, 40, 4);
        slit.addRoundedRect(capsule, 2, 2);
        painter.fillPath(slit, SystemColors::withOpacity(SystemColors::secondary(pal), 0.3));
    }

private:
    // How far the shadow reaches beyond the body, in pixels. Both the constructor's margins and
    // paintEvent build on it, and both add the 4 px downward shift by hand, so the two must change
    // together.
    static constexpr int shadow = 10;
    // Owned by the frame as its child. Its layout stays empty until placeHtmlView puts the
    // rendered mail in it.
    QWidget *m_screen = nullptr;
};

// Builds the header and four stacked pages, then connects the controls, and only then loads the
// message. The order matters: the connections need the controls made by buildHeader, and loading
// writes into the labels and text fields of the pages.
MailDetail::MailDetail(const Email &email, Desktop &desktop, MailHtmlViewFactory htmlViews,
                       QWidget *parent)
    : QWidget(parent)
    , m_email(email)
    , m_desktop(desktop)
    , m_htmlViews(std::move(htmlViews))
{
    setObjectName(QStringLiteral("mailDetail"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    auto *header = new QWidget(this);
    buildHeader(header);
    column->addWidget(header);
    column->addWidget(horizontalDivider(this));

    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("mailBody"));

    m_desktopPage = new QWidget(m_body);
    m_desktopPage->setObjectName(QStringLiteral("desktopPage"));
    // A stack is at least as tall as its tallest page minimum, so this holds the whole body area
    // to 400 px or more, whichever page is showing.
    m_desktopPage->setMinimumHeight(400);
    auto *desktopLayout = new QVBoxLayout(m_desktopPage);
    desktopLayout->setContentsMargins(0, 0, 0, 0);

    m_mobilePage = new QWidget(m_body);
    m_mobilePage->setObjectName(QStringLiteral("mobilePage"));
    auto *mobileLayout = new QHBoxLayout(m_mobilePage);
    mobileLayout->setContentsMargins(0, 10, 0, 10);
    m_phone = new PhoneFrame(m_mobilePage);
    mobileLayout->addStretch(1);
    mobileLayout->addWidget(m_phone, 0, Qt::AlignTop);
    mobileLayout->addStretch(1);

    m_plainPage = new QWidget(m_body);
    m_plainPage->setObjectName(QStringLiteral("plainPage"));
    auto *plainLayout = new QVBoxLayout(m_plainPage);
    plainLayout->setContentsMargins(0, 0, 0, 0);
    plainLayout->setSpacing(8);
    m_plainCaption = textLabel(QStringLiteral("PLAIN TEXT CONTENT"), AppFont::semibold10(),
                               SystemColors::secondary(palette()), m_plainPage);
    m_plainCaption->setObjectName(QStringLiteral("plainCaption"));
    m_plainText = readOnlyText(AppFont::regular12(), true, m_plainPage);
    m_plainText->setAccessibleName(QStringLiteral("Message"));
    m_plainText->setObjectName(QStringLiteral("plainText"));
    // Lets the pane's own background show behind the plain text instead of the text field's base
    // colour.
    m_plainText->viewport()->setAutoFillBackground(false);
    plainLayout->addWidget(m_plainCaption);
    plainLayout->addWidget(m_plainText, 1);

    m_sourcePage = new QWidget(m_body);
    m_sourcePage->setObjectName(QStringLiteral("sourcePage"));
    auto *sourceLayout = new QVBoxLayout(m_sourcePage);
    sourceLayout->setContentsMargins(0, 0, 0, 0);
    sourceLayout->setSpacing(10);
    auto *sourceBar = new QHBoxLayout;
    sourceBar->addWidget(textLabel(QStringLiteral("RAW HTML SOURCE"), AppFont::semibold10(),
                                   SystemColors::secondary(palette()), m_sourcePage));
    sourceBar->addStretch(1);
    m_copyHtml = new CopyButton(QString(), QStringLiteral("Copy HTML"), m_sourcePage);
    m_copyHtml->setObjectName(QStringLiteral("copyHtmlButton"));
    sourceBar->addWidget(m_copyHtml);
    m_sourceText = readOnlyText(AppFont::monoRegular11(), false, m_sourcePage);
    m_sourceText->setAccessibleName(QStringLiteral("Message Source"));
    m_sourceText->setObjectName(QStringLiteral("sourceText"));
    // A changed copy of the field's palette, so the half-opaque base colour applies to the source
    // text alone and not to the rest of the pane.
    QPalette sourcePalette = m_sourceText->palette();
    sourcePalette.setColor(QPalette::Base,
                           SystemColors::withOpacity(palette().color(QPalette::Base), 0.5));
    m_sourceText->setPalette(sourcePalette);
    m_sourceText->document()->setDocumentMargin(12);
    sourceLayout->addLayout(sourceBar);
    sourceLayout->addWidget(m_sourceText, 1);

    for (QWidget *page : {m_desktopPage, m_mobilePage, m_plainPage, m_sourcePage})
        m_body->addWidget(page);
    column->addWidget(m_body, 1);

    // The clamp keeps an index outside the table from reading past it: -1, for no segment, becomes
    // 0 and so plain text.
    connect(m_modeSwitch, &SegmentedControl::currentIndexChanged, this,
            [this](int index) { setViewMode(modeOrder[qBound(0, index, 2)]); });
    connect(m_remoteButton, &QPushButton::clicked, this,
            [this] { setLoadsRemoteContent(!m_loadsRemoteContent); });
    connect(m_desktopButton, &QPushButton::clicked, this,
            [this] { setDeviceViewport(DeviceViewport::desktop); });
    connect(m_mobileButton, &QPushButton::clicked, this,
            [this] { setDeviceViewport(DeviceViewport::mobile); });

    // loadMessage comes first because the default mode and the body both depend on the HTML.
    // refreshBody is called even though the mode change may have refreshed already: setViewMode
    // returns early when the default equals the current mode, and the pages would then not follow
    // the message.
    loadMessage();
    selectDefaultViewMode();
    refreshBody();
}

// Closing an open question emits its finished signal, whose handler clears m_pendingURL. Doing it
// in the destructor's body means the members are still alive at that moment.
MailDetail::~MailDetail()
{
    closeConfirmation();
}

// Creates the header's widgets without the message's texts: refreshHeader fills in the labels,
// refreshRenderingBar the remote status and the button tints. It has to run before the constructor
// connects the switch and the buttons.
void MailDetail::buildHeader(QWidget *header)
{
    const QColor secondary = SystemColors::secondary(palette());
    auto *block = new QVBoxLayout(header);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(8);
    QFont subjectFont = AppFont::regular12();
    subjectFont.setPointSizeF(15);
    subjectFont.setWeight(QFont::Bold);
    m_subject = textLabel(QString(), subjectFont, QColor(), header);
    m_subject->setObjectName(QStringLiteral("subjectLabel"));
    m_subject->setWordWrap(true);
    m_subject->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The subject has the pane's full width; the view's controls follow on the right, on one
    // line while they fit and on two when the pane is narrow.
    block->addWidget(m_subject);
    auto *people = new QHBoxLayout;
    people->setSpacing(12);
    auto *fromGroup = new QHBoxLayout;
    fromGroup->setSpacing(4);
    fromGroup->addWidget(symbolLabel(QStringLiteral("person.fill"), secondary, 12, header));
    m_from = addressLabel(secondary, header);
    m_from->setObjectName(QStringLiteral("fromLabel"));
    fromGroup->addWidget(m_from);
    auto *toGroup = new QHBoxLayout;
    toGroup->setSpacing(4);
    toGroup->addWidget(symbolLabel(QStringLiteral("arrow.right"), secondary, 12, header));
    m_to = addressLabel(secondary, header);
    m_to->setObjectName(QStringLiteral("toLabel"));
    toGroup->addWidget(m_to, 1);
    people->addLayout(fromGroup);
    // The recipients take the spare width, while the sender gets no stretch of its own.
    people->addLayout(toGroup, 1);

    auto *controlRow = new QWidget(header);
    controlRow->setObjectName(QStringLiteral("controlRow"));
    auto *controls = new FlowLayout(controlRow, 6, 6);
    controls->setContentsMargins(0, 0, 0, 0);
    m_modeSwitch = new SegmentedControl(
        {QStringLiteral("Plain Text"), QStringLiteral("Rich HTML"), QStringLiteral("HTML Source")},
        header);
    m_modeSwitch->setObjectName(QStringLiteral("modeSwitch"));
    // At least 270 px, and more where the labels need it: a hint of 240 gives 270, a hint of 310
    // stays 310.
    m_modeSwitch->setFixedWidth(qMax(270, m_modeSwitch->sizeHint().width()));
    controls->addWidget(m_modeSwitch, Qt::AlignRight);

    m_renderingBar = new QWidget(header);
    m_renderingBar->setObjectName(QStringLiteral("renderingBar"));
    auto *bar = new QHBoxLayout(m_renderingBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(6);
    // Groups symbol and text so that refreshRenderingBar can hide both at once for mail without
    // remote content.
    m_remoteStatus = new QWidget(m_renderingBar);
    m_remoteStatus->setObjectName(QStringLiteral("remoteStatus"));
    auto *status = new QHBoxLayout(m_remoteStatus);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(3);
    m_remoteSymbol = new QLabel(m_remoteStatus);
    m_remoteText = textLabel(QString(), AppFont::semibold10(), QColor(), m_remoteStatus);
    m_remoteText->setObjectName(QStringLiteral("remoteStatusLabel"));
    status->addWidget(m_remoteSymbol);
    status->addWidget(m_remoteText);
    m_remoteButton = smallButton(QString(), QStringLiteral("remoteContentButton"), QString(),
                                 QColor(), m_renderingBar);
    m_remoteButton->setToolTip(
        QStringLiteral("Remote images and styles can reveal that this test email was opened."));
    m_desktopButton = smallButton(QString(), QStringLiteral("desktopButton"), QString(), QColor(),
                                  m_renderingBar);
    m_desktopButton->setToolTip(QStringLiteral("Desktop Viewport (100%)"));
    m_mobileButton = smallButton(QString(), QStringLiteral("mobileButton"), QString(), QColor(),
                                 m_renderingBar);
    m_mobileButton->setToolTip(QStringLiteral("Phone / Mobile Responsive Preview (375px)"));
    bar->addWidget(m_remoteStatus);
    bar->addWidget(m_remoteButton);
    bar->addWidget(m_desktopButton);
    bar->addWidget(m_mobileButton);
    controls->addWidget(m_renderingBar, Qt::AlignRight);
    block->addWidget(controlRow);
    // Below the controls, at the pane's full width: addresses can be long.
    block->addLayout(people);

    m_date = textLabel(QString(), AppFont::regular11(), secondary, header);
    m_date->setObjectName(QStringLiteral("dateLabel"));
    block->addWidget(m_date);
}

// Told apart by id. For the same message the view mode, the viewport and the permission for remote
// content stay as the user left them; for another one the mode and the permission start over, and
// only the viewport carries over.
void MailDetail::setEmail(const Email &email)
{
    if (email.id == m_email.id) {
        // All that changes of a message: the bodies read for it stay.
        m_email.isRead = email.isRead;
        return refreshHeader();
    }
    m_email = email;
    loadMessage();
    // Permission belongs to one message. It's withdrawn before selectDefaultViewMode, since that
    // can already hand the new document to the HTML view, which would then get the previous
    // message's permission.
    m_loadsRemoteContent = false;
    selectDefaultViewMode();
    refreshBody();
}

// Fills everything that depends on the message alone. The HTML view is not touched here; it gets
// m_html when refreshBody next places it, so callers must refresh the body afterwards.
void MailDetail::loadMessage()
{
    // The bodies are decoded for the message shown, once.
    m_html = m_email.htmlBody ? m_email.htmlBody->toString() : QString();
    m_hasRemoteContent = MailDocument::hasRemoteContent(m_html);
    m_plainText->setPlainText(m_email.body.isEmpty() ? QStringLiteral("(Empty body)")
                                                     : m_email.body.toString());
    // The note appears only when there is no HTML part at all. A part that exists but is empty
    // shows as an empty source, though isHtmlPresent counts it as absent.
    m_sourceText->setPlainText(
        m_email.htmlBody ? m_html : QStringLiteral("(No HTML body present in this email)"));
    // Given the HTML itself, not the field's text, so the placeholder note is never what gets
    // copied.
    m_copyHtml->setContent(m_html);
    refreshHeader();
}

// Two recipients "ann" and "bob" give "ann, bob". An empty list, or a list holding one empty
// string, joins to nothing and gives the fallback.
QString MailDetail::recipientsText(const Email &email)
{
    const QString joined = email.to.join(QStringLiteral(", "));
    return joined.isEmpty() ? QStringLiteral("Unknown Recipient") : joined;
}

void MailDetail::refreshHeader()
{
    m_subject->setText(m_email.subject.isEmpty() ? QStringLiteral("(No Subject)")
                                                 : m_email.subject);
    m_from->setText(m_email.from.isEmpty() ? QStringLiteral("Unknown Sender") : m_email.from);
    // Read back from the label, so the tooltip shows the same fallback when the sender is empty.
    m_from->setToolTip(m_from->text());
    m_to->setText(recipientsText(m_email));
    m_to->setToolTip(m_to->text());
    m_date->setText(DateFormat::dateAndTime(m_email.timestamp));
}

// An empty HTML part counts as none: such a message opens as plain text and offers no copy button.
bool MailDetail::isHtmlPresent() const
{
    return m_email.htmlBody.has_value() && !m_email.htmlBody->isEmpty();
}

// Goes through setViewMode, so the switch moves along, but nothing is refreshed when the mode is
// already the right one.
void MailDetail::selectDefaultViewMode()
{
    setViewMode(isHtmlPresent() ? ViewMode::rich : ViewMode::plain);
}

void MailDetail::setViewMode(ViewMode mode)
{
    // The switch is brought in line before the early return below, so it is right even when the
    // mode doesn't change. Should the switch report this change as well, the nested call does the
    // work and the outer one stops at the comparison.
    if (m_modeSwitch->currentIndex() != segmentOf(mode))
        m_modeSwitch->setCurrentIndex(segmentOf(mode));
    if (mode == m_viewMode)
        return;
    m_viewMode = mode;
    refreshBody();
}

// In rich mode the refresh moves the mail to the other stage, which means a new HTML view. In the
// other modes the choice is only remembered for the next rich view.
void MailDetail::setDeviceViewport(DeviceViewport viewport)
{
    if (viewport == m_viewport)
        return;
    m_viewport = viewport;
    refreshBody();
}

// The HTML view is kept; refreshBody hands it the same document again with the new permission.
void MailDetail::setLoadsRemoteContent(bool loads)
{
    if (loads == m_loadsRemoteContent)
        return;
    m_loadsRemoteContent = loads;
    refreshBody();
}

// Derives the whole bar from the mode, the viewport and the remote content flags, so it can be
// called at any time. Colours are looked up from the palette on each call.
void MailDetail::refreshRenderingBar()
{
    const QPalette pal = palette();
    // Depends on the chosen mode, not on the page: rich mode without HTML shows the plain page,
    // yet the bar stays visible.
    m_renderingBar->setVisible(m_viewMode == ViewMode::rich);
    m_remoteStatus->setVisible(m_hasRemoteContent);
    m_remoteButton->setVisible(m_hasRemoteContent);
    const QColor statusColor
        = SystemColors::color(m_loadsRemoteContent ? SystemColor::orange : SystemColor::green, pal);
    const QString symbol
        = m_loadsRemoteContent ? QStringLiteral("network") : QStringLiteral("shield.slash.fill");
    m_remoteSymbol->setPixmap(Icons::pixmap(symbol, statusColor, 11, devicePixelRatioF()));
    m_remoteText->setText(m_loadsRemoteContent ? QStringLiteral("Remote content loaded")
                                               : QStringLiteral("Remote content blocked"));
    SystemColors::setTextColor(m_remoteText, statusColor);
    m_remoteButton->setText(m_loadsRemoteContent ? QStringLiteral("Block Again")
                                                 : QStringLiteral("Load Remote Content"));
    const QColor blue = SystemColors::color(SystemColor::blue, pal);
    const QColor secondary = SystemColors::secondary(pal);
    setButtonTint(m_desktopButton, QStringLiteral("display"),
                  m_viewport == DeviceViewport::desktop ? blue : secondary);
    setButtonTint(m_mobileButton, QStringLiteral("iphone"),
                  m_viewport == DeviceViewport::mobile ? blue : secondary);
}

// Every change of mode, viewport, permission or message ends here. Rich mode with HTML shows one
// of the two stages; source mode shows the source; the rest, including rich mode without HTML,
// shows the plain text.
void MailDetail::refreshBody()
{
    refreshRenderingBar();
    if (m_viewMode == ViewMode::rich && isHtmlPresent()) {
        placeHtmlView();
        m_body->setCurrentWidget(m_viewport == DeviceViewport::desktop ? m_desktopPage
                                                                       : m_mobilePage);
        return;
    }
    // Outside the rendered page no HTML view is kept, so returning to rich mode creates a new one.
    // Deleting a null pointer does nothing, which covers the case of no view.
    delete m_htmlView.data();
    if (m_viewMode == ViewMode::source) {
        m_copyHtml->setVisible(isHtmlPresent());
        m_body->setCurrentWidget(m_sourcePage);
    } else {
        // The caption goes with plain text that was chosen. When the plain page only stands in for
        // missing HTML, it is hidden.
        m_plainCaption->setVisible(m_viewMode == ViewMode::plain);
        m_body->setCurrentWidget(m_plainPage);
    }
}

// Makes sure there is one HTML view, in the stage of the current viewport, and gives it the
// document. Needs a message with HTML, which refreshBody checks before calling.
void MailDetail::placeHtmlView()
{
    QWidget *stage = m_viewport == DeviceViewport::desktop ? m_desktopPage : m_phone->screen();
    // A view in the other stage is replaced, not moved. The check that follows relies on
    // m_htmlView becoming null when its widget is deleted.
    if (m_htmlView && m_htmlView->parentWidget() != stage)
        delete m_htmlView.data();
    if (!m_htmlView) {
        // Must precede the factory call: once the web view exists, the window may already have
        // been made anew.
        keepWindowInPlace(this);
        m_htmlView = m_htmlViews(stage);
        m_htmlView->setObjectName(QStringLiteral("mailHtmlView"));
        stage->layout()->addWidget(m_htmlView);
        // Connected once for each new view; the connection ends with the view, so replacing it
        // leaves no doubled requests.
        connect(m_htmlView, &MailHtmlView::externalNavigationRequested, this,
                &MailDetail::requestExternalNavigation);
    }
    m_htmlView->setDocument(m_email.id, m_html, m_loadsRemoteContent);
}

// Opens nothing by itself: the address waits in m_pendingURL until the user answers. A second
// request while the question is open replaces both the pending address and the one displayed.
void MailDetail::requestExternalNavigation(const QUrl &url)
{
    m_pendingURL = url;
    if (!m_confirmation) {
        // Filled in by confirmation(). The click handler copies this pointer, so it has to be
        // connected after that call.
        QPushButton *open = nullptr;
        m_confirmation
            = confirmation(this, QStringLiteral("openExternalLinkAlert"), QMessageBox::Question,
                           QStringLiteral("Open in Browser"), QMessageBox::AcceptRole,
                           QStringLiteral("openInBrowserButton"), &open);
        m_confirmation->setWindowTitle(QStringLiteral("Open External Link?"));
        m_confirmation->setText(QStringLiteral("Open External Link?"));
        // The box closes itself after either button.
        connect(m_confirmation, &QMessageBox::buttonClicked, this,
                [this, open](QAbstractButton *button) {
                    // The click is reported before the box finishes, so the address is still
                    // there; the finished handler clears it only afterwards. Any other button just
                    // drops it.
                    if (button == open && m_pendingURL)
                        m_desktop.openUrl(*m_pendingURL);
                    m_pendingURL.reset();
                });
        // Closed any other way: nothing opens.
        connect(m_confirmation, &QDialog::finished, this, [this] { m_pendingURL.reset(); });
    }
    // Set on each request because the box is created once and reused.
    m_confirmation->setInformativeText(url.toString());
    // open() returns at once and the answer arrives through the signals above, so no code here may
    // count on a decision.
    m_confirmation->open();
}

// Gives the same outcome as the box's open button, without a click. With no address pending it
// opens nothing and only closes the question.
void MailDetail::openPendingURL()
{
    if (m_pendingURL)
        m_desktop.openUrl(*m_pendingURL);
    // Cleared before closing, so the address can't be opened a second time.
    m_pendingURL.reset();
    closeConfirmation();
}

void MailDetail::dismissPendingURL()
{
    m_pendingURL.reset();
    closeConfirmation();
}

// Only closes the box; it stays in m_confirmation for the next request. Closing also runs the
// finished handler, which clears the pending address, so callers must use that address first.
void MailDetail::closeConfirmation()
{
    if (m_confirmation && m_confirmation->isVisible())
        m_confirmation->close();
}
