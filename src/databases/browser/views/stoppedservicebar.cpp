// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/views/stoppedservicebar.h"

#include "databases/browser/views/browserwidgets.h"
#include "databases/databaseservicemodel.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

// Shows a one-line notice about a stopped server, with a button to start it. Two fields determine
// all of it: the service, if there is one, and whether it is being started. The setters skip
// unchanged values and otherwise let refresh rewrite visibility, texts and button from these
// fields. A press only emits startRequested; the starting state changes when the owner calls
// setStarting or setService.
StoppedServiceBar::StoppedServiceBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"stoppedServiceBar"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 8);
    row->setSpacing(8);
    auto *symbol = new QLabel(this);
    // A pixmap keeps the colour it was drawn in, so the drawing is passed as a function that reads
    // the label's current palette and pixel ratio whenever it runs.
    SystemColors::followPalette(symbol, [symbol] {
        symbol->setPixmap(Icons::pixmap(u"exclamationmark.triangle.fill"_s,
                                        SystemColors::color(SystemColor::orange, symbol->palette()),
                                        12, symbol->devicePixelRatioF()));
    });
    m_text = new QLabel(this);
    m_text->setObjectName(u"stoppedServiceText"_s);
    m_text->setFont(AppFont::semibold11());
    m_start = smallButton(QString(), this);
    m_start->setObjectName(u"startServiceButton"_s);
    row->addWidget(symbol);
    row->addWidget(m_text);
    row->addWidget(m_start);
    row->addStretch(1);
    connect(m_start, &QPushButton::clicked, this, [this] {
        if (m_service && !m_starting)
            Q_EMIT startRequested(*m_service);
    });
    refresh();
}

void StoppedServiceBar::setService(const std::optional<DatabaseKind> &kind)
{
    if (m_service == kind)
        return;
    m_service = kind;
    // A start under way belonged to the previous service, so the new one begins with an enabled
    // button.
    m_starting = false;
    refresh();
}

void StoppedServiceBar::setStarting(bool starting)
{
    if (m_starting == starting)
        return;
    m_starting = starting;
    refresh();
}

void StoppedServiceBar::refresh()
{
    setVisible(m_service.has_value());
    // The texts need a service to name. Without one the bar is already hidden and keeps its old
    // texts.
    if (!m_service)
        return;
    const QString name = DatabaseKinds::displayName(*m_service);
    m_text->setText(name + u" is stopped."_s);
    m_start->setText(m_starting ? QString(u"Starting "_s + name + u"…"_s)
                                : QString(u"Start "_s + name));
    m_start->setEnabled(!m_starting);
}
