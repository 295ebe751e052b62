// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitelistcontent.h"

#include "sites/sitemanager.h"

#include <QFrame>
#include <QListView>

// Picks which of three stacked pages is visible from the manager's site list and scanning flag,
// once at construction and again on each of the two change signals.
SiteListContent::SiteListContent(SiteManager &sites, QListView *list, QWidget *scanning,
                                 QWidget *empty, QWidget *parent)
    : QStackedWidget(parent)
    , m_sites(sites)
{
    // Pages go in by the order of State (list 0, scanning 1, empty 2), because update() uses the
    // enum value as the page index.
    addWidget(list);
    addWidget(scanning);
    addWidget(empty);
    connect(&m_sites, &SiteManager::sitesChanged, this, &SiteListContent::update);
    connect(&m_sites, &SiteManager::isScanningChanged, this, &SiteListContent::update);
    update();
}

QWidget *SiteListContent::makeDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

void SiteListContent::update()
{
    if (!m_sites.sites().isEmpty())
        m_state = State::list;
    else
        m_state = m_sites.isScanning() ? State::scanning : State::empty;
    setCurrentIndex(int(m_state));
}
