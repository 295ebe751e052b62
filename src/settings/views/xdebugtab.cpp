// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/views/xdebugtab.h"

#include "core/configstore.h"
#include "debugging/views/xdebugpoolrecovery.h"
#include "debugging/xdebugmanager.h"
#include "services/servicemanager.h"
#include "settings/views/settingspage.h"
#include "sites/sitemanager.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Shows the automatic trigger setting and a row of Xdebug controls for each served site, drawn
// entirely from the Xdebug and site managers. The controls never keep a new value themselves: they
// go back to the manager's value, ask it for the change, and are redrawn when its signals arrive.
// Those signals are gathered so that a burst causes one redraw, which replaces all rows.
// Separately, the PHP runtimes are checked whenever the page is shown, and again when the set of
// sites or their versions changes.
struct Badge
{
    QString text;
    QColor color;
};

// A missing runtime leaves the switch by a break and takes the final return, as would any value
// the switch does not list.
Badge runtimeBadge(const XdebugRuntimeState &state, const QPalette &palette)
{
    using Kind = XdebugRuntimeState::Kind;
    switch (state.kind()) {
    case Kind::installed:
        return {u"Extension ready"_s, SystemColors::color(SystemColor::green, palette)};
    case Kind::active:
        return {u"Debugger pool ready"_s, SystemColors::color(SystemColor::blue, palette)};
    case Kind::failed:
        return {u"Needs attention"_s, SystemColors::color(SystemColor::red, palette)};
    case Kind::unchecked:
        return {u"Not checked"_s, SystemColors::secondary(palette)};
    case Kind::checking:
        return {u"Checking…"_s, SystemColors::secondary(palette)};
    case Kind::missing:
        break;
    }
    return {u"Not installed"_s, SystemColors::color(SystemColor::orange, palette)};
}

QLabel *badgeLabel(const Badge &badge, const QString &name)
{
    QLabel *label = SettingsPage::text(badge.text, AppFont::bold9());
    label->setObjectName(name);
    label->setContentsMargins(6, 2, 6, 2);
    // The palette's window colour is painted behind the text only with this set; without it the
    // badge would have no fill.
    label->setAutoFillBackground(true);
    // The badge's colour in the scheme in use, on its own tint, as text that stands out from it.
    SystemColors::followPalette(label, [label, color = badge.color] {
        // The label's own palette cannot serve here, because its window colour is the fill set by
        // an earlier run.
        const QPalette around = SystemColors::surroundingPalette(label);
        const QColor tint = SystemColors::inScheme(color, around);
        const QColor fill = SystemColors::withOpacity(tint, 0.12);
        // The fill is only 12 percent opaque, so the text is matched to what is seen, the fill
        // mixed with the window behind it.
        const QColor text = SystemColors::readableOn(
            tint, SystemColors::composited(fill, around.color(QPalette::Window)));
        QPalette palette = label->palette();
        // Setting a palette is itself a palette change for the label, so nothing is set when both
        // colours are already right.
        if (palette.color(QPalette::Window) == fill && palette.color(QPalette::WindowText) == text)
            return;
        palette.setColor(QPalette::Window, fill);
        palette.setColor(QPalette::WindowText, text);
        label->setPalette(palette);
    });
    return label;
}

} // namespace

// Both managers are held by reference and must outlive the page. The constructor draws the rows
// but starts no runtime check; the first showEvent does that.
XdebugTab::XdebugTab(SettingsDependencies deps, SiteManager &sites, XdebugManager &xdebug,
                     QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
    , m_sites(sites)
    , m_xdebug(xdebug)
{
    setObjectName(u"xdebugTab"_s);
    QVBoxLayout *column
        = SettingsPage::build(this, u"Xdebug"_s, u"Step debugging per site • IDE port 9003"_s);
    QVBoxLayout *trigger = SettingsPage::addGroup(column, QString(), QString(), 6);
    m_trigger = new QCheckBox(u"Automatically trigger debugging for enabled sites"_s);
    m_trigger->setObjectName(u"autoTrigger"_s);
    m_trigger->setFont(AppFont::regular12());
    // The toggle shows the manager's value; a change only asks for it. On the state, not on a
    // click: an assistive tool's toggle sends no click.
    connect(m_trigger, &QCheckBox::toggled, this, [this](bool wanted) {
        // Also ends the nested call made by the reset below. If the manager says off and the user
        // ticks the box, the reset emits an "off" that matches the manager and returns here, and
        // only then is "on" requested.
        if (wanted == m_xdebug.autoTriggerEnabled())
            return;
        m_trigger->setChecked(m_xdebug.autoTriggerEnabled());
        run(m_xdebug.setAutoTriggerEnabled(wanted, m_sites.sites()));
    });
    trigger->addWidget(m_trigger);
    m_triggerText = SettingsPage::text(QString(), AppFont::regular11(), true);
    m_triggerText->setObjectName(u"triggerText"_s);
    m_triggerText->setWordWrap(true);
    trigger->addWidget(m_triggerText);
    m_rows = SettingsPage::addGroup(column, u"ant.fill"_s, u"Per-Site Xdebug"_s, 0);

    // Many published changes can arrive in one burst; the rows are drawn once after them.
    const auto schedule = [this] {
        // The first change in a burst sets the flag and starts the timer; the others find it set
        // and add nothing.
        if (m_redrawPending)
            return;
        m_redrawPending = true;
        // Fires once control is back in the event loop, and not at all if the page is gone by
        // then. The delay also means that a signal sent while a row's own handler is running does
        // not replace that row under it.
        QTimer::singleShot(0, this, [this] {
            // Cleared before drawing, so a change that arrives during the redraw schedules another
            // one.
            m_redrawPending = false;
            redraw();
        });
    };
    for (auto signal :
         {&XdebugManager::enabledSiteNamesChanged, &XdebugManager::runtimeStatesChanged,
          &XdebugManager::siteOperationsChanged, &XdebugManager::installingVersionsChanged,
          &XdebugManager::lastErrorChanged, &XdebugManager::lastSuccessChanged})
        connect(&m_xdebug, signal, this, schedule);
    connect(&m_xdebug, &XdebugManager::autoTriggerEnabledChanged, this, schedule);
    connect(&m_sites, &SiteManager::sitesChanged, this, [this, schedule] {
        // The rows are redrawn for any change to the sites, while the runtimes are checked only if
        // the key differs.
        schedule();
        refreshIfKeyChanged(false);
    });
    // A version marked as needing attention is checked again once its pool runs again; the
    // service table's PHP-FPM row runs once every version's pool runs.
    ServiceManager &services = m_deps.services;
    new XdebugPoolRecovery(
        m_xdebug,
        {[&services](PhpVersion) {
             // The version is ignored because the one PHP-FPM row answers for them all. A row that
             // is not there counts as not running.
             const std::optional<ServiceInfo> row = services.service(ServiceManager::phpFpmName);
             return row && row->state == ServiceState::running;
         },
         [&services](QObject *receiver, std::function<void()> changed) {
             // The receiver is the connection's context, so the connection ends with it.
             connect(&services, &ServiceManager::servicesChanged, receiver, changed);
         }},
        [this] {
            // Collected at each call, so it follows the current sites. Sites that share a version
            // repeat it.
            QList<PhpVersion> versions;
            for (const Site &site : m_sites.sites())
                versions << site.phpVersion;
            return versions;
        },
        this);
    redraw();
}

void XdebugTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Each showing by the application forces a check, even with unchanged sites. Restoring a
    // minimised window is spontaneous and does not.
    if (!event->spontaneous())
        refreshIfKeyChanged(true);
}

// Joins version and name of each site in list order, for example "8.3:blog|8.2:shop". Renaming a
// site, changing its version, or adding, removing or reordering sites therefore gives another key.
QString XdebugTab::refreshKey(const QList<Site> &sites)
{
    QStringList parts;
    for (const Site &site : sites)
        parts << site.phpVersion.toString() + u':' + site.name;
    return parts.join(u'|');
}

void XdebugTab::refreshIfKeyChanged(bool force)
{
    const QString key = refreshKey(m_sites.sites());
    if (!force && key == m_refreshKey)
        return;
    // Stored before the check starts, so a further sitesChanged with the same sites does not start
    // a second one while the first is running.
    m_refreshKey = key;
    // Taken from all sites, not just the served ones that get a row, and with repeats where sites
    // share a version.
    QList<PhpVersion> versions;
    for (const Site &site : m_sites.sites())
        versions << site.phpVersion;
    ++m_refreshCount;
    run(m_xdebug.refreshRuntimes(versions));
}

// Takes over a manager's task that has already started and waits for its end. Callers drop the
// task returned here, and no member is used after the wait; results arrive through the manager's
// signals.
QCoro::Task<void> XdebugTab::run(QCoro::Task<void> task)
{
    co_await std::move(task);
}

// The site is held by value in the coroutine's frame, because the row whose button started the
// installation may be replaced by a redraw before it ends.
QCoro::Task<void> XdebugTab::install(XdebugManager *xdebug, Site site)
{
    auto task = xdebug->installXdebug(std::move(site));
    co_await std::move(task);
}

void XdebugTab::redraw()
{
    const bool automatic = m_xdebug.autoTriggerEnabled();
    // This may emit toggled, but the value equals the manager's, so the handler returns without
    // requesting anything.
    m_trigger->setChecked(automatic);
    m_triggerText->setText(
        automatic ? u"Every PHP request to an enabled site sends XDEBUG_TRIGGER. Start listening "
                    "in your IDE before loading the site."_s
                  : u"Only requests carrying XDEBUG_TRIGGER will start debugging. Use your IDE "
                    "or an Xdebug browser extension."_s);
    // The new rows are built in a column of their own and swapped in at the end, so the old ones
    // stay until the new set is complete.
    QVBoxLayout *rows = SettingsPage::rowColumn();
    // A site no server block answers for gets no request to debug.
    const QList<Site> sites = m_sites.servedSites();
    if (sites.isEmpty()) {
        QLabel *none = SettingsPage::text(u"No sites to configure"_s, AppFont::regular12(), true);
        none->setObjectName(u"noSites"_s);
        none->setContentsMargins(12, 12, 12, 12);
        none->setAlignment(Qt::AlignCenter);
        rows->addWidget(none);
    }
    for (qsizetype i = 0; i < sites.size(); ++i) {
        if (i > 0) {
            QFrame *divider = SettingsPage::divider(12);
            divider->setObjectName(u"siteDivider"_s);
            rows->addWidget(divider);
        }
        rows->addWidget(siteRow(sites.at(i)));
    }
    SettingsPage::replaceRows(m_rows, rows->parentWidget());
}

// Draws a site from the managers' state at this moment. Nothing in the row is updated later; the
// next redraw builds a new one. A site can be switched on without being active, and several
// choices below turn on that difference.
QWidget *XdebugTab::siteRow(const Site &site)
{
    const QPalette &pal = palette();
    const XdebugRuntimeState runtime = m_xdebug.runtimeState(site.phpVersion);
    const bool switchedOn = m_xdebug.enabledSiteNames().contains(site.name);
    const bool busy = m_xdebug.isBusy(site);
    const bool active = m_xdebug.isActive(site);
    const QString domain = site.domain(m_deps.config.config());
    const QString version = site.phpVersion.toString();

    auto *row = new QWidget;
    row->setObjectName(u"site-"_s + site.name);
    auto *lines = new QVBoxLayout(row);
    lines->setContentsMargins(12, 8, 12, 8);
    lines->setSpacing(7);

    auto *top = new QHBoxLayout;
    top->setSpacing(10);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(SettingsPage::text(domain, AppFont::semibold12()));
    auto *badges = new QHBoxLayout;
    badges->setSpacing(6);
    badges->addWidget(SettingsPage::text(u"PHP "_s + version, AppFont::regular11(), true));
    badges->addWidget(badgeLabel(runtimeBadge(runtime, pal), u"runtimeBadge"_s));
    // Active is tested first, so "needs repair" is left for a site that is switched on but not
    // active.
    const Badge siteBadge = active
        ? Badge {u"Site enabled"_s, SystemColors::color(SystemColor::blue, pal)}
        : switchedOn ? Badge {u"Site needs repair"_s, SystemColors::color(SystemColor::red, pal)}
                     : Badge {u"Site disabled"_s, SystemColors::secondary(pal)};
    badges->addWidget(badgeLabel(siteBadge, u"siteBadge"_s));
    badges->addStretch();
    names->addLayout(badges);
    top->addLayout(names, 1);
    // While an operation has a status text, a spinner and that text take the place of the switch,
    // so it cannot be toggled.
    if (const std::optional<QString> operation = m_xdebug.operationStatusText(site)) {
        top->addWidget(new Spinner(12));
        QLabel *text = SettingsPage::text(*operation, AppFont::regular10(), true);
        text->setObjectName(u"operationText"_s);
        top->addWidget(text);
    } else {
        auto *toggle = new QCheckBox;
        toggle->setObjectName(u"siteSwitch"_s);
        toggle->setAccessibleName(u"Xdebug for "_s + domain);
        // Set before the handler is connected, so building a row requests nothing.
        toggle->setChecked(switchedOn);
        // A site that is already on stays switchable even if its runtime is not usable, so that it
        // can still be turned off. With the same runtime, a site that is off gets a disabled
        // switch and a hint to install first.
        const bool usable = runtime.isUsable() || switchedOn;
        toggle->setEnabled(usable && !busy);
        toggle->setToolTip(usable ? QString(u"Enable or disable Xdebug for "_s + domain)
                                  : QString(u"Install Xdebug for PHP "_s + version + u" first"_s));
        connect(toggle, &QCheckBox::toggled, this, [this, site, toggle, switchedOn](bool wanted) {
            // Compares with the value the row was drawn with. Ticking a site that is off passes
            // this test, the reset below emits "off" and returns here, and then the change is
            // requested. The switch moves for good only when a redraw shows the manager's new
            // state.
            if (wanted == switchedOn)
                return;
            toggle->setChecked(switchedOn);
            run(m_xdebug.setEnabled(wanted, site));
        });
        top->addWidget(toggle);
    }
    lines->addLayout(top);

    // Depends on the PHP version's runtime alone, so the button can appear whether the site is on
    // or off, and in the row of every served site using that version.
    if (runtime.needsInstall()) {
        auto *installButton = new QPushButton(
            Icons::icon(u"arrow.down.circle.fill"_s, pal.color(QPalette::ButtonText)),
            u"Install / Repair Xdebug for PHP "_s + version);
        installButton->setObjectName(u"installXdebug"_s);
        Ui::useButtonFont(installButton);
        installButton->setEnabled(!busy);
        connect(installButton, &QPushButton::clicked, this,
                [this, site] { install(&m_xdebug, site); });
        lines->addWidget(installButton, 0, Qt::AlignLeft);
    }
    // The test is offered only for an active site. The hint in the other branch needs a ready
    // extension and a site that is off, so a site in need of repair gets neither.
    if (active) {
        auto *test = new QPushButton(
            Icons::icon(u"checkmark.shield.fill"_s, pal.color(QPalette::ButtonText)),
            u"Test Xdebug on "_s + domain);
        test->setObjectName(u"testXdebug"_s);
        Ui::useButtonFont(test);
        test->setEnabled(!busy);
        connect(test, &QPushButton::clicked, this,
                [this, site] { run(m_xdebug.testWebRuntime(site)); });
        lines->addWidget(test, 0, Qt::AlignLeft);
    } else if (runtime.kind() == XdebugRuntimeState::Kind::installed && !switchedOn) {
        QLabel *hint = SettingsPage::text(
            u"The extension is ready, but this site is OFF. Turn on the switch to create and "
            "verify its debugger pool and Nginx route."_s,
            AppFont::regular10(), true);
        hint->setObjectName(u"hint"_s);
        hint->setWordWrap(true);
        lines->addWidget(hint);
    }
    const std::optional<QString> error = m_xdebug.lastErrorText(site);
    // An error hides an earlier success, so a row carries at most one message. The icon, the text
    // and the colour below all follow from which of the two is present.
    const std::optional<QString> success = error ? std::nullopt : m_xdebug.lastSuccessText(site);
    if (error || success) {
        const QColor color
            = SystemColors::color(error ? SystemColor::red : SystemColor::green, pal);
        auto *messageRow = new QHBoxLayout;
        messageRow->addWidget(SettingsPage::symbolLabel(
            error ? u"exclamationmark.triangle.fill"_s : u"checkmark.circle.fill"_s, color));
        QLabel *message = SettingsPage::text(error ? *error : *success, AppFont::regular10());
        message->setObjectName(u"siteMessage"_s);
        message->setWordWrap(true);
        SettingsPage::setColor(message, color);
        messageRow->addWidget(message, 1);
        lines->addLayout(messageRow);
    }
    return row;
}
