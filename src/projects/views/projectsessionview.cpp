// SPDX-License-Identifier: GPL-3.0-or-later
#include "projects/views/projectsessionview.h"

#include "databases/databaseservicemodel.h"
#include "projects/projectsessionmanager.h"
#include "projects/projectworkermanager.h"
#include "ui/appfont.h"
#include "ui/flowlayout.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroTask>

using namespace Qt::StringLiterals;

namespace {

// Shows one site's launch plan, option switches, session status and worker logs, and passes Start
// and Stop on to the session manager. An asynchronous inspection fills m_plan, from which
// rebuildPlan() makes the service line, switches and problem list; refreshState() derives the
// buttons from that plan and the managers' state. Signals from the managers trigger the refreshes.
// Worker rows are kept by worker id and updated in place, so an opened log stays open.
QLabel *caption(const QString &text, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(AppFont::regular11());
    label->setWordWrap(true);
    SystemColors::setTextColor(label, color);
    return label;
}

// The exit code is tested for presence, not for being nonzero, so a stopped worker that ended with
// 0 still gets " (exit 0)" after its name and state.
QString workerTitle(const ProjectWorker &worker)
{
    QString title = worker.name + u" \u2014 "_s + (worker.isRunning ? u"Running"_s : u"Stopped"_s);
    if (worker.exitCode)
        title += u" (exit %1)"_s.arg(*worker.exitCode);
    return title;
}

} // namespace

// The site is copied but the manager is held by reference, so the manager must outlive this view.
ProjectSessionView::ProjectSessionView(ProjectSessionManager &sessions, const Site &site,
                                       QWidget *parent)
    : QWidget(parent)
    , m_sessions(sessions)
    , m_site(site)
{
    setObjectName(u"projectSession"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const Ui::TitledGroup group = Ui::titledGroup(u"terminal.fill"_s, u"Project Workflow"_s);
    outer->addWidget(group.widget);
    QVBoxLayout *layout = group.content;
    layout->setSpacing(10);

    m_inspecting = new QLabel(u"Inspecting project\u2026"_s, this);
    layout->addWidget(m_inspecting);
    m_planBlock = new QWidget(this);
    m_planLayout = new QVBoxLayout(m_planBlock);
    m_planLayout->setContentsMargins(0, 0, 0, 0);
    m_planLayout->setSpacing(10);
    m_servicesLine = caption({}, palette().color(QPalette::WindowText), m_planBlock);
    m_planLayout->addWidget(m_servicesLine);
    m_planLayout->addWidget(caption(
        u"Choose the project commands to run. These execute your local application code."_s,
        SystemColors::secondary(palette()), m_planBlock));
    // Vite and Reverb get no text here, because their labels carry ports that rebuildPlan() takes
    // from the plan.
    m_vite = new QCheckBox(m_planBlock);
    m_queue = new QCheckBox(u"Queue \u00b7 artisan queue:work"_s, m_planBlock);
    m_scheduler = new QCheckBox(u"Scheduler \u00b7 artisan schedule:work"_s, m_planBlock);
    m_reverb = new QCheckBox(m_planBlock);
    for (QCheckBox *toggle : {m_vite, m_queue, m_scheduler, m_reverb})
        m_planLayout->addWidget(toggle);
    // The problem lines have a container of their own, so that rebuildPlan() can empty its layout
    // without touching the switches or buttons.
    m_problems = new QWidget(m_planBlock);
    new QVBoxLayout(m_problems);
    m_problems->layout()->setContentsMargins(0, 0, 0, 0);
    m_planLayout->addWidget(m_problems);
    // The buttons break onto a second line where the pane is narrow.
    auto *buttons = new FlowLayout(nullptr, 6, 6);
    m_start = new QPushButton(m_planBlock);
    m_start->setDefault(true);
    m_stop = new QPushButton(m_planBlock);
    m_refresh = new QPushButton(u"Refresh Plan"_s, m_planBlock);
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_refresh);
    m_planLayout->addLayout(buttons);
    layout->addWidget(m_planBlock);

    m_status = new QLabel(this);
    m_status->setFont(AppFont::regular11());
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_status);
    layout->addWidget(caption(u"Stopping this project keeps shared web and database services "
                              "running for other projects."_s,
                              SystemColors::secondary(palette()), this));
    m_workerRows = new QVBoxLayout;
    layout->addLayout(m_workerRows);

    connect(m_start, &QPushButton::clicked, this, &ProjectSessionView::startProject);
    connect(m_stop, &QPushButton::clicked, this, &ProjectSessionView::stopProject);
    connect(m_refresh, &QPushButton::clicked, this, &ProjectSessionView::refreshPlan);
    // These three signals are not filtered by project: refreshState() reads everything again for
    // m_site, so news of another project costs only a redundant refresh.
    connect(&m_sessions, &ProjectSessionManager::statusTextsChanged, this,
            &ProjectSessionView::refreshState);
    connect(&m_sessions, &ProjectSessionManager::startingProjectsChanged, this,
            &ProjectSessionView::refreshState);
    connect(&m_sessions, &ProjectSessionManager::activeProjectsChanged, this,
            &ProjectSessionView::refreshState);
    // The lambda reads m_site when the signal arrives, so after setSite() it follows the new
    // project without reconnecting.
    connect(&m_sessions.workers(), &ProjectWorkerManager::activeWorkersChanged, this,
            [this](const QUuid &projectId) {
                if (projectId == m_site.id)
                    refreshWorkers();
            });

    // Hidden until the first plan arrives; rebuildPlan() then swaps it with the inspecting label.
    m_planBlock->hide();
    showLastOptions();
    inspect();
    refreshWorkers();
    refreshState();
}

// A call with the same id and path counts as an update of the site's other fields, such as its PHP
// version: ticks and opened logs survive and only the display is rebuilt.
void ProjectSessionView::setSite(const Site &site)
{
    // Has to be worked out before m_site is overwritten, as afterwards both sides would be equal.
    const bool otherFolder = site.path != m_site.path || site.id != m_site.id;
    m_site = site;
    if (otherFolder) {
        showLastOptions();
        for (const Row &row : std::as_const(m_rows)) {
            delete row.title;
            delete row.log;
        }
        m_rows.clear();
        inspect();
    }
    rebuildPlan();
    refreshWorkers();
    refreshState();
}

void ProjectSessionView::showLastOptions()
{
    // A card made again (another section, another site and back) shows what the site's session
    // runs with, not a fresh choice.
    const ProjectLaunchOptions last
        = m_sessions.lastOptions(m_site.id).value_or(ProjectLaunchOptions {});
    m_vite->setChecked(last.vite);
    m_queue->setChecked(last.queue);
    m_scheduler->setChecked(last.scheduler);
    m_reverb->setChecked(last.reverb);
}

// The values are positional and must keep the field order of ProjectLaunchOptions: vite, queue,
// scheduler, reverb.
ProjectLaunchOptions ProjectSessionView::options() const
{
    return {m_vite->isChecked(), m_queue->isChecked(), m_scheduler->isChecked(),
            m_reverb->isChecked()};
}

void ProjectSessionView::startProject()
{
    m_sessions.start(m_site, options());
}

// Also serves as the cancel action, since the same button reads "Cancel Start" while the project
// is starting.
void ProjectSessionView::stopProject()
{
    m_sessions.stop(m_site.id);
}

void ProjectSessionView::refreshPlan()
{
    inspect();
}

void ProjectSessionView::inspect()
{
    QPointer<ProjectSessionView> self(this);
    // The coroutine can outlive both this call and the view. It therefore takes a guarded pointer
    // and its own copy of the site as parameters, which live in the coroutine frame; captures
    // would be gone with the temporary lambda after the first suspension.
    [](QPointer<ProjectSessionView> view, ProjectSessionManager *sessions,
       Site site) -> QCoro::Task<void> {
        QCoro::Task<ProjectLaunchPlan> inspection = sessions->plan(site);
        const ProjectLaunchPlan plan = co_await std::move(inspection);
        // A plan of a folder the card no longer shows is dropped.
        if (!view || view->m_site.path != site.path)
            co_return;
        // The plan is stored first because both refreshes read it, and planChanged() comes last so
        // that listeners find the widgets up to date.
        view->m_plan = plan;
        view->rebuildPlan();
        view->refreshState();
        Q_EMIT view->planChanged();
    }(self, &m_sessions, m_site);
}

void ProjectSessionView::rebuildPlan()
{
    m_inspecting->setVisible(!m_plan);
    m_planBlock->setVisible(m_plan.has_value());
    if (!m_plan)
        return;
    // PHP, Nginx and DNS are listed for every plan and the databases follow. With version 8.3 and
    // no database the line reads "Shared services: PHP 8.3, Nginx, DNS".
    QStringList services {u"PHP "_s + m_site.phpVersion.toString(), u"Nginx"_s, u"DNS"_s};
    for (const DatabaseKind kind : m_plan->services)
        services.append(DatabaseKinds::displayName(kind));
    m_servicesLine->setText(u"Shared services: "_s + services.join(u", "_s));
    m_vite->setText(u"Vite \u00b7 port %1"_s.arg(m_plan->vitePort));
    m_reverb->setText(u"Reverb \u00b7 port %1"_s.arg(m_plan->reverbPort));
    // These three disappear outside Laravel, while the Vite switch stays visible and is merely
    // disabled when the plan has no Vite.
    m_queue->setVisible(m_plan->isLaravel);
    m_scheduler->setVisible(m_plan->isLaravel);
    m_reverb->setVisible(m_plan->isLaravel);
    QLayout *problems = m_problems->layout();
    // takeAt() hands over the layout item, which does not own its widget, so both are deleted.
    while (QLayoutItem *item = problems->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Issues come first and in red because a single one keeps Start disabled; notes do not block
    // it.
    for (const QString &issue : m_plan->issues)
        problems->addWidget(
            caption(issue, SystemColors::color(SystemColor::red, palette()), m_problems));
    for (const QString &note : m_plan->notes)
        problems->addWidget(caption(note, SystemColors::secondary(palette()), m_problems));
}

bool ProjectSessionView::isBusy() const
{
    return m_sessions.startingProjects().contains(m_site.id)
        || m_sessions.activeProjects().contains(m_site.id);
}

void ProjectSessionView::refreshState()
{
    const bool starting = m_sessions.startingProjects().contains(m_site.id);
    const bool busy = isBusy();
    const QList<ProjectWorker> workers = m_sessions.workers().workers(m_site.id);
    // Lets Stop remain available when the project is no longer listed as active but one of its
    // workers still runs.
    const bool anyRunning = std::any_of(workers.begin(), workers.end(),
                                        [](const ProjectWorker &worker) { return worker.isRunning; });
    m_start->setText(starting ? u"Starting\u2026"_s : u"Start Project"_s);
    // Start needs a plan without issues. m_plan is tested before it is dereferenced, as this also
    // runs before the first plan arrives.
    m_start->setEnabled(!busy && m_plan && m_plan->issues.isEmpty());
    m_stop->setText(starting ? u"Cancel Start"_s : u"Stop Project Workers"_s);
    m_stop->setEnabled(starting || m_sessions.activeProjects().contains(m_site.id) || anyRunning);
    m_refresh->setEnabled(!busy);
    m_vite->setEnabled(!busy && m_plan && m_plan->hasVite);
    // No check of the plan is needed here, since rebuildPlan() hides both switches for projects
    // that are not Laravel.
    m_queue->setEnabled(!busy);
    m_scheduler->setEnabled(!busy);
    m_reverb->setEnabled(!busy && m_plan && m_plan->hasReverb);
    const QString status = m_sessions.statusText(m_site.id);
    m_status->setText(status);
    m_status->setVisible(!status.isEmpty());
}

// Matches the rows to the workers in two passes: the first creates or updates a row for each
// worker, the second removes rows whose worker is gone.
void ProjectSessionView::refreshWorkers()
{
    const QList<ProjectWorker> workers = m_sessions.workers().workers(m_site.id);
    QSet<QUuid> listed;
    for (const ProjectWorker &worker : workers) {
        listed.insert(worker.id);
        // operator[] inserts an empty Row for an unknown id, and its null title marks it as one
        // whose widgets must still be made.
        Row &row = m_rows[worker.id];
        if (!row.title) {
            row.title = new QToolButton(this);
            row.title->setCheckable(true);
            row.title->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            row.title->setArrowType(Qt::RightArrow);
            row.title->setAutoRaise(true);
            row.log = new QPlainTextEdit(this);
            row.log->setReadOnly(true);
            row.log->setFont(AppFont::monoRegular10());
            row.log->setMaximumHeight(150);
            row.log->setMaximumBlockCount(shownLogLines);
            row.log->hide();
            // The lambda gets copies of the pointers, because row refers into the hash and may
            // dangle once the hash grows. With the log as context, the connection ends when the
            // log is deleted.
            QToolButton *title = row.title;
            QPlainTextEdit *log = row.log;
            connect(title, &QToolButton::toggled, log, [title, log](bool open) {
                title->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
                log->setVisible(open);
            });
            m_workerRows->addWidget(row.title);
            m_workerRows->addWidget(row.log);
        }
        row.title->setText(workerTitle(worker));
        // Keeps the last 100 lines: 250 lines give mid(150), while 30 lines give mid(-70), which
        // returns the whole list.
        const QString text = worker.logs.mid(worker.logs.size() - shownLogLines).join(u'\n');
        // setPlainText() would reset the scroll position and selection, so unchanged text is left
        // alone.
        if (row.log->toPlainText() != text)
            row.log->setPlainText(text);
    }
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        // Deleting a widget also removes it from its layout. erase() returns the next entry, so
        // the iterator is advanced only for rows that stay.
        delete it->title;
        delete it->log;
        it = m_rows.erase(it);
    }
    // Stop depends on whether a worker is running, so the buttons must follow each change of the
    // list.
    refreshState();
}
