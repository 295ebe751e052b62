// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/webhookdetail.h"

#include "capture/views/captureviewparts.h"
#include "capture/views/webhookpresentation.h"
#include "ui/appfont.h"
#include "ui/dateformat.h"
#include "ui/systemcolors.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

using namespace CaptureViewParts;

namespace {

// Lays out the pane for one captured entry once and refills it for each different entry. The
// constructor makes the widgets without content, and setEntry stores a copy of the entry, then
// sets the method, path and time labels, rebuilds the header grid and fits the body's height to
// its text. headerRows reads the stored copy rather than an argument, so the copy has to be in
// place before rebuildHeaders runs. A click on Replay leaves the pane as a signal; the pane itself
// sends nothing.
QFont captionFont(bool bold)
{
    QFont font = AppFont::regular10();
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

} // namespace

WebhookDetail::WebhookDetail(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("webhookDetail"));
    const QPalette pal = palette();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    m_header = new QWidget(this);
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    auto *method = textLabel(QString(), captionFont(true), QColor(), m_header);
    // setEntry finds this label, like the path and time labels, by object name, so the string here
    // and the one there must change together.
    method->setObjectName(QStringLiteral("methodLabel"));
    auto *path = textLabel(QString(), captionFont(false), QColor(), m_header);
    path->setObjectName(QStringLiteral("pathLabel"));
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *titles = new QHBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(method);
    titles->addWidget(path);
    header->addLayout(titles);
    header->addStretch(1);
    m_replay = smallButton(QStringLiteral("Replay"), QStringLiteral("replayButton"),
                           QStringLiteral("arrow.uturn.forward"),
                           SystemColors::color(SystemColor::orange, pal), m_header);
    m_replay->setToolTip(QStringLiteral("Re-send this webhook to a different URL"));
    m_replay->setFont(captionFont(false));
    header->addWidget(m_replay);
    auto *time = textLabel(QString(), captionFont(false), SystemColors::secondary(pal), m_header);
    time->setObjectName(QStringLiteral("timeLabel"));
    header->addWidget(time);
    column->addWidget(m_header);

    auto *headersBox = new QGroupBox(QStringLiteral("Headers"), this);
    headersBox->setObjectName(QStringLiteral("headersGroup"));
    auto *headersLayout = new QVBoxLayout(headersBox);
    headersLayout->setContentsMargins(4, 4, 4, 4);
    m_headers = new QWidget(headersBox);
    m_headers->setObjectName(QStringLiteral("headerRows"));
    // The grid is installed here, still empty, because rebuildHeaders casts this widget's layout
    // to QGridLayout without checking it.
    new QGridLayout(m_headers);
    headersLayout->addWidget(m_headers);
    column->addWidget(headersBox);

    auto *bodyBox = new QGroupBox(QStringLiteral("Body"), this);
    bodyBox->setObjectName(QStringLiteral("bodyGroup"));
    auto *bodyLayout = new QVBoxLayout(bodyBox);
    bodyLayout->setContentsMargins(4, 4, 4, 4);
    m_body = new QPlainTextEdit(bodyBox);
    m_body->setObjectName(QStringLiteral("bodyText"));
    m_body->setReadOnly(true);
    m_body->setFrameShape(QFrame::NoFrame);
    m_body->setFont(AppFont::monoRegular10());
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Lines break between words only: a token, a signature or an address stays whole, and one
    // longer than the box scrolls sideways.
    m_body->setWordWrapMode(QTextOption::WordWrap);
    m_body->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    SystemColors::setTextColor(m_body, SystemColors::secondary(pal));
    m_body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_body->setMaximumHeight(bodyMaximumHeight);
    bodyLayout->addWidget(m_body);
    // The body takes the room the pane has, up to its limit; what is left stays below it.
    column->addWidget(bodyBox, 1);
    column->addStretch(0);

    connect(m_replay, &QPushButton::clicked, this, &WebhookDetail::replayRequested);
}

void WebhookDetail::setEntry(const WebhookEntry &entry)
{
    // Compared before the assignment, since afterwards the two would be the same. The owner calls
    // this on every list refresh, and leaving an equal entry alone keeps the reader's text
    // selection and scroll position, which setPlainText would reset.
    const bool same = entry == m_entry;
    m_entry = entry;
    if (same)
        return;
    auto *method = m_header->findChild<QLabel *>(QStringLiteral("methodLabel"));
    method->setText(entry.method);
    // The colour depends on the method, so it is set with each entry and not in the constructor.
    SystemColors::setTextColor(method, httpMethodColor(entry.method, palette()));
    m_header->findChild<QLabel *>(QStringLiteral("pathLabel"))->setText(entry.path);
    m_header->findChild<QLabel *>(QStringLiteral("timeLabel"))
        ->setText(DateFormat::timeWithSeconds(entry.timestamp));
    rebuildHeaders();
    // The text goes in before fitBodyHeight, which counts the lines of the document it finds.
    m_body->setPlainText(WebhookPresentation::bodyText(entry));
    fitBodyHeight();
}

QList<std::pair<QString, QString>> WebhookDetail::headerRows() const
{
    QList<std::pair<QString, QString>> rows;
    // QMap keeps its keys in plain code-unit order, upper-case initials first.
    for (auto it = m_entry.headers.cbegin(); it != m_entry.headers.cend(); ++it)
        rows.append({it.key() + u':', it.value()});
    return rows;
}

void WebhookDetail::rebuildHeaders()
{
    auto *grid = static_cast<QGridLayout *>(m_headers->layout());
    // takeAt hands over the item and moves the rest up, so index 0 is taken until it returns null.
    // A layout item does not own its widget: without the separate delete the old labels would stay
    // visible as children of m_headers.
    while (QLayoutItem *item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);
    const QColor blue = SystemColors::color(SystemColor::blue, palette());
    const QColor secondary = SystemColors::secondary(palette());
    int row = 0;
    for (const auto &[name, value] : headerRows()) {
        QLabel *key = textLabel(name, AppFont::monoRegular10(), blue, m_headers);
        // Whole, on one line: the detail scrolls sideways for a long value.
        QLabel *shown = textLabel(value, AppFont::monoRegular10(), secondary, m_headers);
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(key, row, 0, Qt::AlignTop | Qt::AlignLeft);
        grid->addWidget(shown, row, 1, Qt::AlignTop | Qt::AlignLeft);
        ++row;
    }
    // Spare width goes to the value column, so the values start right after the longest name.
    grid->setColumnStretch(1, 1);
}

void WebhookDetail::fitBodyHeight()
{
    // At least a few lines of a longer text, whatever room the pane has; more where it has it,
    // up to the limit, beyond which the box scrolls.
    const QFontMetrics metrics(m_body->font());
    // A block is a line of the text as sent; lines made by wrapping do not count. An empty
    // document still has one block, so the result lies between 1 and 4.
    const int lines = qMin(m_body->document()->blockCount(), 4);
    // With a line spacing of 12 and a document margin of 4, a text of ten lines gives 4 * 12 + 2 *
    // 4 + 4 = 60 pixels, and a text of one line gives 24.
    const int least
        = lines * metrics.lineSpacing() + 2 * int(m_body->document()->documentMargin()) + 4;
    // Held to the same limit as the maximum height, so that a large font cannot push the minimum
    // above it.
    m_body->setMinimumHeight(qMin(least, bodyMaximumHeight));
}
