// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/requestdetailpane.h"

#include "capture/inspector/requestinspector.h"
#include "capture/views/captureviewparts.h"
#include "capture/views/requestpresentation.h"
#include "ui/appfont.h"
#include "ui/capsulelabel.h"
#include "ui/copybutton.h"
#include "ui/dateformat.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"
#include "ui/wrappinglabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace CaptureViewParts;

namespace {

// A framed group with a symbol and title over its rows.
QVBoxLayout *addGroup(QVBoxLayout *column, QWidget *parent, const QString &name,
                      const QString &symbol, const QString &title, int spacing)
{
    auto *group = new QFrame(parent);
    group->setObjectName(name);
    group->setFrameShape(QFrame::StyledPanel);
    auto *outer = new QVBoxLayout(group);
    outer->setContentsMargins(8, 6, 8, 8);
    outer->setSpacing(6);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(4);
    heading->addWidget(
        symbolLabel(symbol, parent->palette().color(QPalette::WindowText), 12, group));
    heading->addWidget(new QLabel(title, group));
    heading->addStretch(1);
    outer->addLayout(heading);
    auto *rows = new QVBoxLayout;
    rows->setContentsMargins(6, 6, 6, 6);
    rows->setSpacing(spacing);
    outer->addLayout(rows);
    column->addWidget(group);
    // The frame is already in the column, so the order of calls is the order of the groups down
    // the pane. The caller adds its rows to the returned layout, which sits below the heading.
    return rows;
}

QLabel *selectableValue(const QString &text, QWidget *parent)
{
    QLabel *value = textLabel(text, AppFont::monoRegular11(), QColor(), parent);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return value;
}

// One line with the label at the left and the value pushed to the right edge by the stretch. The
// label also makes the value's object name, "Status" giving "value:Status", and rebuild() finds
// the status label by that name, so rewording a label can break a lookup.
void addDetailRow(QVBoxLayout *rows, QWidget *parent, const QString &label, const QString &value)
{
    auto *row = new QHBoxLayout;
    row->addWidget(textLabel(label, AppFont::semibold11(),
                             SystemColors::secondary(parent->palette()), parent));
    row->addStretch(1);
    QLabel *shown = selectableValue(value, parent);
    shown->setObjectName(QStringLiteral("value:") + label);
    row->addWidget(shown);
    rows->addLayout(row);
}

// Puts the value under its label and lets it wrap, for text too long for one line, such as a user
// agent. The object name follows the same pattern as in addDetailRow().
void addDetailBlock(QVBoxLayout *rows, QWidget *parent, const QString &label, const QString &value)
{
    auto *block = new QVBoxLayout;
    block->setSpacing(4);
    block->addWidget(textLabel(label, AppFont::semibold11(),
                               SystemColors::secondary(parent->palette()), parent));
    QLabel *shown = selectableValue(value, parent);
    shown->setObjectName(QStringLiteral("value:") + label);
    shown->setWordWrap(true);
    block->addWidget(shown);
    rows->addLayout(block);
}

CapsuleLabel *badge(const QString &text, const QColor &color, QWidget *parent)
{
    auto *label = new CapsuleLabel(parent);
    label->setText(text);
    label->setFont(AppFont::monoSemibold11());
    label->setContentsMargins(8, 4, 8, 4);
    label->setRadius(4);
    // The fill is the text's own colour at 12 percent opacity, so one colour argument sets the
    // whole badge.
    label->setFill(SystemColors::withOpacity(color, 0.12));
    SystemColors::setTextColor(label, color);
    return label;
}

} // namespace

// The pane starts empty: nothing is built until setRequest() gives it a request. The layout made
// here stays for the pane's lifetime, while its one content widget is replaced by each rebuild.
RequestDetailPane::RequestDetailPane(RequestInspector &inspector, QWidget *parent)
    : QWidget(parent)
    , m_inspector(inspector)
{
    setObjectName(QStringLiteral("requestDetail"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Any change in the replay's state rebuilds the whole content, so no widget has to be kept in
    // step by itself. A signal that comes before a request is set finds m_request empty and builds
    // nothing.
    for (auto signal :
         {&RequestInspector::isReplayingChanged, &RequestInspector::replayOutputChanged,
          &RequestInspector::replayErrorChanged, &RequestInspector::replayResultChanged})
        connect(&m_inspector, signal, this, &RequestDetailPane::rebuild);
}

// Keeps copies, so the pane goes on showing this request after the caller's list has changed or
// been cleared. The site must be passed again when the sites change, since the pane does not look
// it up itself.
void RequestDetailPane::setRequest(const HttpRequest &request, const std::optional<Site> &site)
{
    m_request = request;
    m_site = site;
    rebuild();
}

// Rebuilds at once, because a new id can make an outcome on show belong to another request, or the
// other way round. The id may differ from that of the request shown; then the outcome stays hidden
// until that request is chosen again.
void RequestDetailPane::setReplayedRequest(const QUuid &id)
{
    m_replayedRequest = id;
    rebuild();
}

void RequestDetailPane::rebuild()
{
    // The old content may be inside one of its own signals (the Replay button's click starts
    // the replay that asks for this rebuild), so it goes later; detached now, it is no longer
    // found among the pane's children.
    if (m_content) {
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
        // Cleared here because the return below may leave the pane without content; the next
        // rebuild would otherwise touch a widget that has been deleted.
        m_content = nullptr;
    }
    if (!m_request)
        return;
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    // Parent of the widgets made below, directly or through a group's frame, so deleting it later
    // removes them together and the lookup by name further down sees the new content alone.
    QWidget *const self = m_content;
    auto *column = new QVBoxLayout(self);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    const HttpRequest &request = *m_request;
    const QPalette pal = palette();
    const QColor methodColor = httpMethodColor(request.method, pal);
    const QColor statusColor = RequestPresentation::statusColor(request.statusCode, pal);

    // Header: method, path, status.
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    CapsuleLabel *method = badge(request.method, methodColor, self);
    method->setObjectName(QStringLiteral("methodBadge"));
    header->addWidget(method);
    QFont pathFont = AppFont::monoRegular11();
    pathFont.setWeight(QFont::DemiBold);
    QLabel *path = textLabel(request.path, pathFont, QColor(), self);
    path->setObjectName(QStringLiteral("pathLabel"));
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The stretch factor gives the path the spare width, which keeps the status badge at the right
    // edge.
    header->addWidget(path, 1);
    CapsuleLabel *status = badge(QString::number(request.statusCode), statusColor, self);
    status->setObjectName(QStringLiteral("statusBadge"));
    header->addWidget(status);
    column->addLayout(header);

    // Actions: replay, copy, the replay's error.
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    const bool replaying = m_inspector.isReplaying();
    QPushButton *replay = smallButton(
        replaying ? QStringLiteral("Replaying\u2026") : QStringLiteral("Replay Request"),
        QStringLiteral("replayButton"), QStringLiteral("arrow.clockwise"), QColor(), self);
    // A request that may not be sent again says why beside its reason, and on the button.
    const std::optional<QString> refused = m_inspector.replayRefusal(request, m_site);
    // Disabled during any replay, also one of another request, because the inspector runs one at a
    // time. The replaying signal rebuilds the pane, which brings the button back when the replay
    // ends.
    replay->setEnabled(!replaying && !refused);
    replay->setToolTip(refused.value_or(QString()));
    replay->setDefault(true);
    // Reads m_request at the time of the click and passes a reference to the pane's own copy. A
    // receiver that needs the request after it returns must copy it, since the next setRequest()
    // overwrites it.
    connect(replay, &QPushButton::clicked, this, [this] {
        if (m_request)
            Q_EMIT replayRequested(*m_request);
    });
    actions->addWidget(replay);
    // The command is worked out now, not on the click, so it reflects the site as it was at this
    // rebuild.
    auto *copy = new CopyButton(m_inspector.curlCommand(request, m_site),
                                QStringLiteral("Copy cURL"), self);
    copy->setObjectName(QStringLiteral("copyCurlButton"));
    actions->addWidget(copy);
    // The inspector keeps one replay's outcome; under another request it would read as that
    // request's.
    const bool ownReplay = m_replayedRequest == request.id;
    if (const std::optional<QString> &error = m_inspector.replayError(); error && ownReplay) {
        auto *text = new WrappingLabel(*error, self);
        text->setObjectName(QStringLiteral("replayErrorLabel"));
        text->setFont(AppFont::regular10());
        // At most two lines, so that a long error does not push the rest of the pane down.
        text->setMaximumLineCount(2);
        SystemColors::setTextColor(text, SystemColors::color(SystemColor::red, pal));
        actions->addWidget(text, 1);
    } else {
        // Without an error label to take the spare width, the stretch keeps the two buttons at the
        // left.
        actions->addStretch(1);
    }
    column->addLayout(actions);

    // Tested apart from the error above, so a replay that leaves both an output and an error shows
    // both.
    if (const std::optional<QString> &output = m_inspector.replayOutput(); output && ownReplay) {
        QVBoxLayout *rows
            = addGroup(column, self, QStringLiteral("replayResponseGroup"),
                       QStringLiteral("arrow.uturn.down"), QStringLiteral("Replay Response"), 0);
        QLabel *text = textLabel(*output, AppFont::monoRegular10(), QColor(), self);
        text->setObjectName(QStringLiteral("replayOutputText"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setWordWrap(true);
        rows->addWidget(text);
    }

    // A request no site answered: where it went, rather than where a replay would go.
    const std::optional<QString> unanswered
        = RequestPresentation::unansweredReason(request, m_site);
    // When the replay is refused as well, both sentences go into one label with a space between
    // them; otherwise the reason stands alone.
    if (unanswered) {
        auto *reason
            = new WrappingLabel(refused ? *unanswered + u' ' + *refused : *unanswered, self);
        reason->setObjectName(QStringLiteral("unansweredLabel"));
        reason->setFont(AppFont::regular11());
        SystemColors::setTextColor(reason, SystemColors::color(SystemColor::orange, pal));
        column->addWidget(reason);
    }

    // What the log could not capture.
    const QStringList notes = request.captureNotes();
    // This row is there for every request: green with a shield when there are no notes, orange
    // with the joined notes otherwise. The symbol is aligned to the top so that it stays beside
    // the first line when the text wraps.
    auto *note = new QHBoxLayout;
    note->setSpacing(4);
    const QColor noteColor
        = SystemColors::color(notes.isEmpty() ? SystemColor::green : SystemColor::orange, pal);
    note->addWidget(symbolLabel(notes.isEmpty() ? QStringLiteral("checkmark.shield.fill")
                                                : QStringLiteral("exclamationmark.triangle.fill"),
                                noteColor, 11, self),
                    0, Qt::AlignTop);
    auto *noteText = new WrappingLabel(
        notes.isEmpty() ? QStringLiteral("All captured request data can be replayed.")
                        : QStringLiteral("Approximate replay: ") + notes.join(u' '),
        self);
    noteText->setObjectName(QStringLiteral("captureNoteLabel"));
    noteText->setFont(AppFont::regular10());
    SystemColors::setTextColor(noteText, noteColor);
    note->addWidget(noteText, 1);
    column->addLayout(note);

    if (const std::optional<RequestReplayResult> &result = m_inspector.replayResult();
        result && ownReplay) {
        QVBoxLayout *rows = addGroup(column, self, QStringLiteral("replayTransactionGroup"),
                                     QStringLiteral("clock.arrow.circlepath"),
                                     QStringLiteral("Replay Transaction"), 6);
        addDetailRow(rows, self, QStringLiteral("Request"),
                     result->requestMethod + u' ' + result->requestURL);
        addDetailRow(rows, self, QStringLiteral("Captured Body"),
                     result->requestBody ? QString::number(result->requestBody->toUtf8().size())
                             + QStringLiteral(" bytes")
                                         : QStringLiteral("Unavailable"));
        // A replay can have a result without a status code, and then "Unknown" stands in its
        // place.
        addDetailRow(rows, self, QStringLiteral("Response Status"),
                     result->statusCode ? QString::number(*result->statusCode)
                                        : QStringLiteral("Unknown"));
        addDetailRow(rows, self, QStringLiteral("Elapsed"),
                     RequestPresentation::detailDuration(result->elapsedMs));
    }
    column->addWidget(horizontalDivider(self));

    QVBoxLayout *requestRows
        = addGroup(column, self, QStringLiteral("requestGroup"), QStringLiteral("arrow.up.right"),
                   QStringLiteral("Request"), 8);
    // An unanswered request shows the address it asked for, in line with the orange reason above;
    // any other shows the address a replay would use.
    addDetailRow(requestRows, self, QStringLiteral("URL"),
                 unanswered
                     ? RequestPresentation::requestedAddress(request)
                     : RequestPresentation::shownAddress(m_inspector.replayURL(request, m_site)));
    requestRows->addWidget(horizontalDivider(self));
    addDetailRow(requestRows, self, QStringLiteral("Resource Type"),
                 requestResourceTypeName(RequestInspector::resourceType(request)));
    // The divider is added inside the condition too, so a request without a query leaves no stray
    // line at the end of the group.
    if (!request.queryItems().isEmpty()) {
        requestRows->addWidget(horizontalDivider(self));
        addDetailRow(requestRows, self, QStringLiteral("Query Parameters"),
                     RequestPresentation::queryParameters(request));
    }

    QVBoxLayout *metadata = addGroup(column, self, QStringLiteral("metadataGroup"),
                                     QStringLiteral("info.circle"), QStringLiteral("Metadata"), 8);
    // The order here is the order on screen. The "Status" label must stay the same as the name
    // looked up after the loop.
    const QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("Site Domain"), RequestPresentation::siteDomain(request, m_site)},
        {QStringLiteral("Client IP"), request.remoteAddr},
        {QStringLiteral("Status"), RequestPresentation::statusLabel(request.statusCode)},
        {QStringLiteral("Duration"), RequestPresentation::detailDuration(request.durationMs)},
        {QStringLiteral("Response Size"), RequestPresentation::byteSize(request.responseSize)},
        {QStringLiteral("Timestamp"), DateFormat::dateAndTime(request.timestamp)},
    };
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Dividers go between rows and not before the first, so these six rows get five.
        if (i > 0)
            metadata->addWidget(horizontalDivider(self));
        addDetailRow(metadata, self, rows.at(i).first, rows.at(i).second);
    }
    // The name must match in full, so the transaction group's "value:Response Status" is not taken
    // by mistake. findChild() searches all levels, which is needed because the label ends up under
    // the group's frame. The colour is the same as the header badge's.
    if (QLabel *statusValue = self->findChild<QLabel *>(QStringLiteral("value:Status")))
        SystemColors::setTextColor(statusValue, statusColor);

    QVBoxLayout *details
        = addGroup(column, self, QStringLiteral("headersGroup"), QStringLiteral("doc.text"),
                   QStringLiteral("Headers / Details"), 10);
    addDetailBlock(details, self, QStringLiteral("Referer"),
                   RequestPresentation::loggedValue(request.referer));
    details->addWidget(horizontalDivider(self));
    addDetailBlock(details, self, QStringLiteral("User-Agent"),
                   RequestPresentation::loggedValue(request.userAgent));
    // Takes the height left over, so the groups stay together at the top of a tall pane.
    column->addStretch(1);
}
