// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's toolbar: the engine and site pickers, the connection's state and its actions,
// on one line where there is room and on two where there is not.
#include "databases/browser/views/databasebrowserview.h"

#include "databases/browser/databasebrowser.h"
#include "databases/browser/readonlycheck.h"
#include "databases/browser/views/browsepane.h"
#include "databases/browser/views/browserwidgets.h"
#include "databases/browser/views/erdiagramview.h"
#include "databases/browser/views/sqlpane.h"
#include "databases/browser/views/startscreen.h"
#include "databases/browser/views/stoppedservicebar.h"
#include "databases/browser/views/tablelistmodel.h"
#include "sites/sitemanager.h"
#include "ui/appfont.h"
#include "ui/emptystateview.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/statusdot.h"
#include "ui/symbolcircle.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <QCoroTask>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

void invalidateAll(QLayout *layout)
{
    layout->invalidate();
    for (int i = 0; i < layout->count(); ++i) {
        if (QLayout *inner = layout->itemAt(i)->layout())
            invalidateAll(inner);
    }
}

} // namespace

QWidget *DatabaseBrowserView::makeToolbar()
{
    auto *toolbar = new QWidget(this);
    m_toolbar = toolbar;
    toolbar->setObjectName(u"browserToolbar"_s);
    const QPalette pal = palette();

    // Title and connection status above the controls: this platform's controls leave no room
    // for all of them on one line at the window's width.
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(12, 8, 12, 4);
    titleRow->setSpacing(10);
    titleRow->addWidget(symbolLabel(u"externaldrive.fill"_s,
                                    SystemColors::color(SystemColor::orange, pal), 14, toolbar));
    auto *title = new QLabel(u"Database Browser"_s, toolbar);
    title->setFont(AppFont::semibold12());
    titleRow->addWidget(title);
    m_status = new QWidget(toolbar);
    m_status->setObjectName(u"connectionStatus"_s);
    auto *status = new QHBoxLayout(m_status);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(4);
    auto *dot = new ColorDot(6, m_status);
    dot->setColor(SystemColors::color(SystemColor::green, pal));
    m_statusText = new QLabel(m_status);
    m_statusText->setObjectName(u"connectionStatusText"_s);
    m_statusText->setFont(AppFont::semibold11());
    SystemColors::setTextColor(m_statusText, SystemColors::color(SystemColor::green, pal));
    status->addWidget(dot);
    status->addWidget(m_statusText);
    titleRow->addWidget(m_status);
    titleRow->addStretch(1);
    // A line of its own below the controls, wrapped: the cause of a failed connection is long.
    m_error = new QLabel(toolbar);
    m_error->setObjectName(u"connectionErrorText"_s);
    m_error->setFont(AppFont::regular10());
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setContentsMargins(12, 0, 12, 8);
    SystemColors::setTextColor(m_error, SystemColors::color(SystemColor::red, pal));

    // The pickers and the actions share a line where the view is wide enough, and take a line
    // each where it is not (see arrangeToolbar()).
    m_controls = new QBoxLayout(QBoxLayout::LeftToRight);
    m_controls->setContentsMargins(12, 4, 12, 8);
    m_controls->setSpacing(10);
    m_pickers = new QHBoxLayout;
    m_pickers->setSpacing(10);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(10);
    m_actions->addStretch(1);
    m_enginePicker = new QComboBox(toolbar);
    m_enginePicker->setObjectName(u"enginePicker"_s);
    m_enginePicker->setToolTip(u"Engine"_s);
    m_enginePicker->setFixedWidth(150);
    for (DatabaseEngineType engine : DatabaseEngines::all())
        m_enginePicker->addItem(DatabaseEngines::name(engine), int(engine));
    m_pickers->addWidget(m_enginePicker);
    m_sitePicker = new QComboBox(toolbar);
    m_sitePicker->setObjectName(u"sitePicker"_s);
    m_sitePicker->setToolTip(u"Site"_s);
    m_sitePicker->setFixedWidth(160);
    m_pickers->addWidget(m_sitePicker);
    m_pickers->addStretch(1);
    m_openInApp = smallButton(QString(), toolbar);
    m_openInApp->setObjectName(u"openInAppButton"_s);
    m_actions->addWidget(m_openInApp);
    m_adminerSpinner = new Spinner(12, toolbar);
    m_adminerSpinner->hide();
    m_actions->addWidget(m_adminerSpinner);
    m_adminer = Ui::prominentButton(QString(), SystemColors::color(SystemColor::purple, pal));
    m_adminer->setParent(toolbar);
    m_adminer->setObjectName(u"webAdminerButton"_s);
    m_adminer->setFont(AppFont::regular10());
    m_adminer->setCursor(Qt::PointingHandCursor);
    m_actions->addWidget(m_adminer);
    m_disconnect = smallButton(u"Disconnect"_s, toolbar);
    m_disconnect->setObjectName(u"disconnectButton"_s);
    m_actions->addWidget(m_disconnect);

    m_controls->addLayout(m_pickers);
    m_controls->addLayout(m_actions, 1);

    auto *rows = new QVBoxLayout(toolbar);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addLayout(titleRow);
    rows->addLayout(m_controls);
    m_stoppedService = new StoppedServiceBar(toolbar);
    rows->addWidget(m_stoppedService);
    rows->addWidget(m_error);

    // Only the user's pick switches the engine: an engine that a connect sets (a site whose
    // .env names a server) must not reconnect to the quick-connect defaults.
    connect(m_enginePicker, &QComboBox::activated, this, [this](int index) {
        switchEngine(DatabaseEngineType(m_enginePicker->itemData(index).toInt()));
    });
    connect(m_sitePicker, &QComboBox::activated, this, [this](int index) {
        const QList<Site> sites = m_sites.servedSites();
        setSelectedSite(index > 0 && index - 1 < sites.size()
                            ? std::optional<Site>(sites.at(index - 1))
                            : std::nullopt);
    });
    connect(m_openInApp, &QPushButton::clicked, this, [this] { m_browser.openInGUI(); });
    connect(m_adminer, &QPushButton::clicked, this, [this] { m_browser.openWebAdminer(); });
    connect(m_disconnect, &QPushButton::clicked, this, [this] { m_browser.disconnect(); });
    connect(m_stoppedService, &StoppedServiceBar::startRequested, this,
            &DatabaseBrowserView::startStoppedService);
    return toolbar;
}

void DatabaseBrowserView::refreshToolbar()
{
    const DatabaseEngineType engine = m_browser.selectedEngine();
    m_enginePicker->setCurrentIndex(m_enginePicker->findData(int(engine)));
    m_status->setVisible(m_browser.isConnected());
    m_statusText->setText(u"Connected ("_s + DatabaseEngines::name(engine) + u')');
    const std::optional<QString> &error
        = m_startFailure ? m_startFailure : m_browser.connectionError();
    m_error->setText(error.value_or(QString()).trimmed());
    m_error->setVisible(error.has_value());
    m_openInApp->setText(DatabaseBrowser::openInGUITitle(engine));
    m_openInApp->setEnabled(m_browser.canOpenInGUI());
    m_disconnect->setEnabled(m_browser.isConnected());
    fitToolbar();
}

// The view is never narrower than its toolbar's pickers or its actions, whose titles follow the
// engine, the state of Adminer and the font; they share a line where there is room for both.
void DatabaseBrowserView::fitToolbar()
{
    if (!m_toolbar)
        return;
    // Before the view is first shown, a button's new title does not reach the layouts' counts.
    invalidateAll(m_toolbar->layout());
    const QMargins margins = m_controls->contentsMargins();
    const int pickers = m_pickers->minimumSize().width();
    const int actions = m_actions->minimumSize().width();
    m_oneLineWidth = margins.left() + pickers + m_controls->spacing() + actions + margins.right();
    setMinimumWidth(
        std::max(leastSize.width(), margins.left() + std::max(pickers, actions) + margins.right()));
    arrangeToolbar();
}

void DatabaseBrowserView::arrangeToolbar()
{
    const auto direction
        = width() >= m_oneLineWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_controls->direction() != direction)
        m_controls->setDirection(direction);
}

void DatabaseBrowserView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeToolbar();
}

void DatabaseBrowserView::refreshAdminerButton()
{
    const bool provisioning = m_browser.isProvisioningAdminer();
    m_adminerSpinner->setVisible(provisioning);
    m_adminer->setText(Ui::literalText(provisioning
                                           ? u"Preparing Adminer…"_s
                                           : u"Web Adminer ("_s + m_browser.adminerHost() + u')'));
    m_adminer->setEnabled(!provisioning);
    m_adminer->updateGeometry();
    fitToolbar();
    m_adminer->setToolTip(m_browser.adminerError().value_or(
        m_browser.adminerStatus().value_or(u"Provision and open the local Adminer interface"_s)));
}
