// SPDX-License-Identifier: GPL-3.0-or-later
#include "projects/views/laravelactionscard.h"

#include "projects/laraveltoolsmanager.h"
#include "sites/panes/sitedetailpaneview.h"
#include "sites/panes/sitedetailparts.h"
#include "ui/appfont.h"
#include "ui/flowlayout.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroTask>

using namespace SiteDetailParts;

namespace {

QCoro::Task<void> runArtisanTask(QPointer<LaravelToolsManager> tools, QStringList arguments,
                                 QString folder, PhpVersion version)
{
    if (!tools)
        co_return;
    QCoro::Task<bool> run = tools->runArtisan(arguments, folder, version);
    co_await std::move(run);
}

QCoro::Task<void> runComposerTask(QPointer<LaravelToolsManager> tools, QStringList arguments,
                                  QString folder, PhpVersion version)
{
    if (!tools)
        co_return;
    QCoro::Task<bool> run = tools->runComposer(arguments, folder, version);
    co_await std::move(run);
}

} // namespace

LaravelActionsCard::LaravelActionsCard(LaravelToolsManager &tools, QWidget *parent)
    : QWidget(parent)
    , m_tools(tools)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // The buttons break onto a second line where the pane is narrow.
    auto *buttons = new FlowLayout(nullptr, 8, 8);
    m_migrate = smallButton(QStringLiteral("Run Migrate"), true);
    m_migrate->setObjectName(QStringLiteral("runMigrate"));
    connect(m_migrate, &QPushButton::clicked, this, &LaravelActionsCard::runMigrate);
    m_clearCache = smallButton(QStringLiteral("Clear Cache"));
    m_clearCache->setObjectName(QStringLiteral("clearCache"));
    connect(m_clearCache, &QPushButton::clicked, this, &LaravelActionsCard::clearCache);
    m_composerInstall = smallButton(QStringLiteral("Composer Install"));
    m_composerInstall->setObjectName(QStringLiteral("composerInstall"));
    connect(m_composerInstall, &QPushButton::clicked, this, &LaravelActionsCard::composerInstall);
    buttons->addWidget(m_migrate);
    buttons->addWidget(m_clearCache);
    buttons->addWidget(m_composerInstall);
    column->addLayout(buttons);

    m_progressRow = new QWidget;
    m_progressRow->setObjectName(QStringLiteral("progressRow"));
    auto *progress = new QHBoxLayout(m_progressRow);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(7);
    auto *spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 6);
    progress->addWidget(spinner, 0, Qt::AlignVCenter);
    m_progressText = secondaryLabel(QString(), AppFont::regular10());
    m_progressText->setObjectName(QStringLiteral("progressText"));
    m_progressText->setWordWrap(true);
    progress->addWidget(m_progressText, 1);
    column->addWidget(m_progressRow);

    m_output = secondaryLabel(QString(), AppFont::monoRegular10());
    m_output->setObjectName(QStringLiteral("commandOutput"));
    m_output->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_output->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_output->setWordWrap(true);
    m_output->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // At most four lines of the output show; the rest is cut off.
    m_output->setMaximumHeight(QFontMetrics(AppFont::monoRegular10()).lineSpacing() * 4);
    column->addWidget(m_output);

    connect(&m_tools, &LaravelToolsManager::isExecutingChanged, this, &LaravelActionsCard::refresh);
    connect(&m_tools, &LaravelToolsManager::lastOutputChanged, this, &LaravelActionsCard::refresh);
}

void LaravelActionsCard::addTo(SiteDetailPaneView &pane, LaravelToolsManager &tools)
{
    auto *card = new LaravelActionsCard(tools);
    card->setSite(pane.site());
    pane.insertCard(SiteDetailPaneView::CardSlot::laravelActions,
                    SiteDetailPaneView::titledCard(QStringLiteral("terminal.fill"),
                                                   QStringLiteral("Laravel Developer Actions"),
                                                   card, QStringLiteral("laravelActionsCard")));
    QObject::connect(&pane, &SiteDetailPaneView::siteChanged, card, &LaravelActionsCard::setSite);
}

void LaravelActionsCard::setSite(const Site &site)
{
    m_site = site;
    refresh();
}

void LaravelActionsCard::refresh()
{
    const bool busy = m_tools.isExecuting();
    for (QPushButton *button : {m_migrate, m_clearCache, m_composerInstall})
        button->setEnabled(!busy);
    m_progressRow->setVisible(busy);
    m_progressText->setText(QStringLiteral("Running command with PHP ")
                            + m_site.phpVersion.toString() + QChar(0x2026));
    const QString output = m_tools.lastOutput();
    m_output->setText(output);
    m_output->setVisible(!output.isEmpty());
}

void LaravelActionsCard::runArtisanCommand(const QString &commandLine)
{
    if (m_tools.isExecuting())
        return;
    runArtisanTask(&m_tools, LaravelToolsManager::splitArguments(commandLine), m_site.path,
                   m_site.phpVersion);
}

void LaravelActionsCard::runMigrate()
{
    runArtisanCommand(QStringLiteral("migrate"));
}

void LaravelActionsCard::clearCache()
{
    runArtisanCommand(QStringLiteral("optimize:clear"));
}

void LaravelActionsCard::composerInstall()
{
    if (m_tools.isExecuting())
        return;
    runComposerTask(&m_tools, {QStringLiteral("install")}, m_site.path, m_site.phpVersion);
}
