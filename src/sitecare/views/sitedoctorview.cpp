// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitecare/views/sitedoctorview.h"

#include "core/errorpresenter.h"
#include "projects/laraveltoolsmanager.h"
#include "sites/servingrecord.h"
#include "sites/sitemanager.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/uikit.h"
#include "ui/wrappinglabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Shows the result of a site audit as a card and lets the user start a repair from it. Data runs
// in a circle: runAudit asks the doctor to diagnose, the doctor's signals call rebuild, and
// rebuild throws the old content away and reads the doctor's state afresh. auditKey sums up what
// makes an audit outdated, and m_auditedKey keeps the key of the last one requested, so repeated
// signals start no second audit. m_fixingIssueId is set for as long as a repair runs and serves
// both as the lock against another repair and as the mark of the row that shows a spinner.
QLabel *label(const QString &text, const QFont &font)
{
    auto *l = new QLabel(text);
    l->setFont(font);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Alpha is written as a fraction between 0 and 1, so a colour at 15 percent opacity ends in about
// 0.15 and not in a number out of 255.
QString rgba(const QColor &color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

// There is no default label, so a compiler can warn when a severity is added and not handled here.
// Info leaves the switch and takes the blue below it.
SystemColor severityIconColor(DoctorIssueSeverity severity)
{
    switch (severity) {
    case DoctorIssueSeverity::critical:
        return SystemColor::red;
    case DoctorIssueSeverity::warning:
        return SystemColor::orange;
    case DoctorIssueSeverity::info:
        break;
    }
    return SystemColor::blue;
}

// Follows the same cases as severityIconColor; a new severity needs an entry in both, or it is
// drawn as plain information.
QString severitySymbol(DoctorIssueSeverity severity)
{
    switch (severity) {
    case DoctorIssueSeverity::critical:
        return QStringLiteral("exclamationmark.octagon.fill");
    case DoctorIssueSeverity::warning:
        return QStringLiteral("exclamationmark.triangle.fill");
    case DoctorIssueSeverity::info:
        break;
    }
    return QStringLiteral("info.circle.fill");
}

} // namespace

// The doctor, the site manager and the presenter are kept as references and must outlive the card,
// while the site is copied. Nothing is audited here: the card is not visible yet, so the first
// audit waits for showEvent.
SiteDoctorView::SiteDoctorView(SiteDoctor &doctor, SiteManager &sites, ErrorPresenter &presenter,
                               const Site &site, QWidget *parent)
    : QWidget(parent)
    , m_doctor(doctor)
    , m_sites(sites)
    , m_presenter(presenter)
    , m_site(site)
{
    // applyFrame selects the card by this name, and a QWidget subclass paints a style sheet
    // background only with the attribute set below. Without either, the frame would not appear.
    setObjectName(QStringLiteral("siteDoctor"));
    setAttribute(Qt::WA_StyledBackground);
    applyFrame();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(12);

    // The chips and the button follow the title while there is room, and go under it where not.
    auto *titleBox = new QWidget;
    auto *titleLine = new QHBoxLayout(titleBox);
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(8);
    auto *symbol = new QLabel;
    symbol->setPixmap(Icons::pixmap(QStringLiteral("cross.case.fill"),
                                    SystemColors::color(SystemColor::green, palette()), 14));
    titleLine->addWidget(symbol);
    titleLine->addWidget(label(QStringLiteral("Site Health Doctor"), AppFont::semibold12()));
    const Ui::CardRow header = Ui::cardRow(titleBox);
    m_typeChip = label(QString(), AppFont::bold9());
    m_typeChip->setObjectName(QStringLiteral("projectType"));
    m_typeChip->setContentsMargins(5, 2, 5, 2);
    header.controls->addWidget(m_typeChip);
    m_score = label(QString(), AppFont::semibold11());
    m_score->setObjectName(QStringLiteral("score"));
    header.controls->addWidget(m_score);
    m_auditButton = new QPushButton(QStringLiteral("Run Audit"));
    m_auditButton->setObjectName(QStringLiteral("runAudit"));
    m_auditButton->setIcon(
        Icons::icon(QStringLiteral("arrow.clockwise"), QPalette::ButtonText));
    connect(m_auditButton, &QPushButton::clicked, this, &SiteDoctorView::runAudit);
    header.controls->addWidget(m_auditButton);
    layout->addWidget(header.widget);

    m_content = new QWidget;
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(8);
    layout->addWidget(m_content);

    // The list compiles only while all five signals share one signature. Each emission redraws
    // from the doctor's present state, so their order does not matter, and a single audit may
    // cause several redraws.
    for (const auto signal : {&SiteDoctor::issuesChanged, &SiteDoctor::healthScoreChanged,
                              &SiteDoctor::projectTypeChanged, &SiteDoctor::diagnosedSiteIdChanged,
                              &SiteDoctor::isDiagnosingChanged})
        connect(&m_doctor, signal, this, &SiteDoctorView::rebuild);
    // The signal carries no hint of which site changed; comparing the keys filters out changes
    // that do not concern this card.
    connect(&m_sites, &SiteManager::sitesChanged, this, &SiteDoctorView::auditWhenKeyChanged);
    // Composer Install or an Artisan command may have mended (or caused) an issue.
    connect(&m_doctor.tools(), &LaravelToolsManager::isExecutingChanged, this, [this] {
        if (!m_doctor.tools().isExecuting())
            auditAgain();
    });
    // Fills the type chip and the score, which were created empty, and puts the first content in
    // place.
    rebuild();
}

SystemColor SiteDoctorView::scoreColor(int score)
{
    if (score >= 81)
        return SystemColor::green;
    return score >= 51 ? SystemColor::orange : SystemColor::red;
}

// The rebuild is needed even when no audit starts, as with a hidden card: the content depends on
// whether the doctor's result belongs to the new site's id.
void SiteDoctorView::setSite(const Site &site)
{
    m_site = site;
    auditWhenKeyChanged();
    rebuild();
}

// Looks the site up by id, so that a changed path or PHP version is seen without another setSite.
// Once the manager no longer lists the site, the copy held here is the answer.
Site SiteDoctorView::currentSite() const
{
    for (const Site &site : m_sites.sites()) {
        if (site.id == m_site.id)
            return site;
    }
    return m_site;
}

// Joins the values with bars in a fixed order; for a secured site without a verdict the key ends
// in "|true|". The bars are there whatever the values are, so a key is never empty, which
// auditAgain relies on.
QString SiteDoctorView::auditKey() const
{
    const Site site = currentSite();
    // Whether the site is served decides a check and the repairs offered beside it; a stack
    // stopped or started changes neither.
    const QString verdict = ServingRecord::waitsForStack(site) ? QString() : site.unservedReason;
    return site.id.toString(QUuid::WithoutBraces).toUpper() + u'|' + site.path + u'|'
        + site.phpVersion.toString() + u'|'
        + (site.isSecured ? QStringLiteral("true") : QStringLiteral("false")) + u'|' + verdict;
}

// Also reached when a minimised window is restored; the key comparison then prevents a new audit
// unless something changed meanwhile. Qt marks the widget visible before it sends this event, so
// the visibility test passes.
void SiteDoctorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    auditWhenKeyChanged();
}

void SiteDoctorView::auditWhenKeyChanged()
{
    // Only a shown card audits; a hidden one catches up when it is shown.
    if (!isVisible() || auditKey() == m_auditedKey)
        return;
    runAudit();
}

// The button comes here directly and so audits even when the key is unchanged. The key is stored
// before diagnose is called, so that a signal arriving during the audit finds it up to date. It
// records that an audit was requested, not that it finished.
void SiteDoctorView::runAudit()
{
    m_auditedKey = auditKey();
    m_doctor.diagnose(currentSite());
}

void SiteDoctorView::auditAgain()
{
    if (m_fixingIssueId)
        return;
    // An empty string equals no real key, so the next comparison is bound to differ. A hidden card
    // keeps it empty until it is shown.
    m_auditedKey.clear();
    auditWhenKeyChanged();
}

// Does nothing while another repair runs or when the issue has no fix. Otherwise it marks the
// issue, redraws so that the buttons are locked, and leaves the rest to a coroutine that may
// finish long after this method has returned.
void SiteDoctorView::applyFix(const DoctorIssue &issue)
{
    if (m_fixingIssueId || !issue.hasFix())
        return;
    m_fixingIssueId = issue.id;
    // Cleared before the repair, so that an error found afterwards belongs to this run and not to
    // an earlier one.
    m_doctor.setLastRepairError(std::nullopt);
    rebuild();
    // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
    // whereas captures would vanish with the temporary lambda at the first suspension. The issue
    // is passed by value for the same reason.
    [](QPointer<SiteDoctorView> self, DoctorIssue issue) -> QCoro::Task<void> {
        auto fix = issue.fixAction();
        const bool fixed = co_await std::move(fix);
        // The card may have been destroyed during the wait. The guarded pointer is then null, and
        // no member may be touched.
        if (!self)
            co_return;
        // A successful repair audits without comparing keys, because the key can be the same
        // although the issue is gone. If the doctor already holds a repair error, no dialog is
        // opened here.
        if (fixed) {
            self->runAudit();
        } else if (!self->m_doctor.lastRepairError()) {
            // Only a Composer or Artisan run explains itself in the runner's output; after any
            // other repair that output belongs to an unrelated earlier command.
            const bool toolRun = issue.repair == DoctorIssue::Repair::composer
                || issue.repair == DoctorIssue::Repair::artisan;
            QString output = toolRun ? self->m_doctor.tools().lastOutput() : QString();
            if (issue.repair == DoctorIssue::Repair::composer)
                output = LaravelToolsManager::composerFailure(output);
            // An empty output, which is also what a repair without a tool run ends up with, is
            // replaced by the general sentence.
            self->m_presenter.showError(QStringLiteral("Site Repair Failed"),
                                        output.isEmpty() ? repairFailedSentence : output,
                                        QStringLiteral("View Logs"));
        }
        // Released after success and failure alike. The buttons were built disabled, so it takes
        // the following rebuild to make them usable again.
        self->m_fixingIssueId.reset();
        self->rebuild();
    }(QPointer<SiteDoctorView>(this), issue);
}

// Returns a row without a parent; the layout that rebuild adds it to takes it over. Rows are not
// updated later but replaced.
QWidget *SiteDoctorView::issueRow(const DoctorIssue &issue)
{
    const QPalette pal = palette();
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("issue"));
    row->setAttribute(Qt::WA_StyledBackground);
    // The name selector keeps the background and the rounding on the row itself, instead of
    // passing them on to the labels and the button inside.
    row->setStyleSheet(QStringLiteral("#issue { background: %1; border-radius: 6px; }")
                           .arg(rgba(pal.color(QPalette::Base))));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(10);
    auto *icon = new QLabel;
    icon->setPixmap(Icons::pixmap(severitySymbol(issue.severity),
                                  SystemColors::color(severityIconColor(issue.severity), pal), 15));
    layout->addWidget(icon, 0, Qt::AlignTop);

    // The issue's texts wrap beside its fix while both fit, and the fix goes under them where
    // the card is narrow.
    auto *texts = new QWidget;
    auto *textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(2);
    auto *titleLine = new QHBoxLayout;
    auto *title = new WrappingLabel(issue.title);
    title->setObjectName(QStringLiteral("issueTitle"));
    title->setFont(AppFont::semibold11());
    titleLine->addWidget(title, 1);
    QLabel *badge = label(rawValue(issue.severity), AppFont::bold9());
    badge->setObjectName(QStringLiteral("badge"));
    const QColor badgeColor = SystemColors::color(
        issue.severity == DoctorIssueSeverity::critical ? SystemColor::red : SystemColor::orange,
        pal);
    badge->setContentsMargins(4, 1, 4, 1);
    badge->setStyleSheet(
        QStringLiteral("background: %1; color: %2; border-radius: 3px;")
            .arg(rgba(SystemColors::withOpacity(badgeColor, 0.15)), rgba(badgeColor)));
    titleLine->addWidget(badge, 0, Qt::AlignTop);
    textColumn->addLayout(titleLine);
    auto *description = new WrappingLabel(issue.description);
    description->setObjectName(QStringLiteral("issueDescription"));
    description->setFont(AppFont::regular10());
    SystemColors::setTextColor(description, SystemColors::secondary(pal));
    textColumn->addWidget(description);
    const Ui::CardRow line = Ui::cardRow(texts);
    layout->addWidget(line.widget, 1);

    if (issue.hasFix()) {
        auto *button = new QPushButton(*issue.fixTitle);
        button->setObjectName(QStringLiteral("fix"));
        // Any running repair disables every fix button, while only the row with the matching id
        // gets the spinner.
        button->setEnabled(!m_fixingIssueId);
        if (m_fixingIssueId == issue.id) {
            auto *spinner = new Spinner(12, button);
            // The button has not been laid out yet, so its size hint stands in for the height:
            // with a hint of 28 the spinner sits at (28 - 12) / 2 = 8. The leading spaces in the
            // text below make room for it.
            spinner->move(4, (button->sizeHint().height() - 12) / 2);
            button->setText(QStringLiteral("    ") + *issue.fixTitle);
        }
        // The issue is captured by value, since the doctor's list may have been replaced by the
        // time of the click.
        connect(button, &QPushButton::clicked, this, [this, issue]() { applyFix(issue); });
        line.controls->addWidget(button, 0, Qt::AlignTop);
    }
    return row;
}

void SiteDoctorView::applyFrame()
{
    const QPalette pal = palette();
    const QString sheet = QStringLiteral("#siteDoctor { background: %1; border: 1px solid %2; "
                                         "border-radius: 8px; }")
                              .arg(rgba(SystemColors::withOpacity(pal.color(QPalette::Base), 0.4)),
                                   rgba(pal.color(QPalette::Mid)));
    // Setting a style sheet makes Qt polish the card and its children again, so an unchanged one
    // is not set a second time.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
}

void SiteDoctorView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // While one redraw is queued, further palette events are dropped, and a burst of them costs a
    // single redraw.
    if (event->type() != QEvent::PaletteChange || m_recolourPending)
        return;
    // After the change has reached every child: the rows are made anew.
    m_recolourPending = true;
    QTimer::singleShot(0, this, [this] {
        // Reset before the work, so that a palette change arriving during the redraw can queue
        // another one.
        m_recolourPending = false;
        applyFrame();
        rebuild();
    });
}

// Refreshes the header, then shows one of three things: a waiting row, a row saying that nothing
// was found, or the issues.
void SiteDoctorView::rebuild()
{
    const QPalette pal = palette();
    m_typeChip->setText(rawValue(m_doctor.projectType()));
    m_typeChip->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 4px;")
            .arg(rgba(SystemColors::withOpacity(SystemColors::secondary(pal), 0.1))));
    m_score->setText(QString::number(m_doctor.healthScore()) + QStringLiteral("% Health"));
    SystemColors::setTextColor(m_score,
                               SystemColors::color(scoreColor(m_doctor.healthScore()), pal));
    m_auditButton->setEnabled(!m_doctor.isDiagnosing());

    // takeAt hands the item over, and deleting a layout item does not delete its widget, hence
    // both deletes. The widgets go at once, so no pointer to a row may be kept across a rebuild.
    while (QLayoutItem *item = m_contentLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const Site site = currentSite();
    // The doctor's result may be that of another site. Its issues must not appear under this one,
    // so the card waits until the ids agree.
    if (m_doctor.diagnosedSiteId() != site.id) {
        auto *waiting = new QWidget;
        waiting->setObjectName(QStringLiteral("waiting"));
        auto *row = new QHBoxLayout(waiting);
        row->setContentsMargins(10, 10, 10, 10);
        row->addWidget(new Spinner(12));
        row->addWidget(label(QStringLiteral("Checking the current site configuration\u2026"),
                             AppFont::regular11()));
        row->addStretch();
        m_contentLayout->addWidget(waiting);
        return;
    }
    if (m_doctor.issues().isEmpty()) {
        auto *empty = new QWidget;
        empty->setObjectName(QStringLiteral("noIssues"));
        empty->setAttribute(Qt::WA_StyledBackground);
        const QColor green = SystemColors::color(SystemColor::green, pal);
        empty->setStyleSheet(QStringLiteral("#noIssues { background: %1; border-radius: 6px; }")
                                 .arg(rgba(SystemColors::withOpacity(green, 0.08))));
        auto *row = new QHBoxLayout(empty);
        row->setContentsMargins(10, 10, 10, 10);
        auto *check = new QLabel;
        check->setPixmap(Icons::pixmap(QStringLiteral("checkmark.circle.fill"), green, 14));
        row->addWidget(check);
        QLabel *text = label(QStringLiteral("No applicable issues detected for this ")
                                 + rawValue(m_doctor.projectType()) + QStringLiteral(" project."),
                             AppFont::regular11());
        text->setObjectName(QStringLiteral("emptyText"));
        row->addWidget(text);
        row->addStretch();
        m_contentLayout->addWidget(empty);
        return;
    }
    for (const DoctorIssue &issue : m_doctor.issues())
        m_contentLayout->addWidget(issueRow(issue));
    // New rows would be reached last by Tab; they belong where they are shown.
    Ui::orderTabByLayout(this);
}
