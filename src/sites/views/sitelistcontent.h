// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStackedWidget>

class QListView;
class SiteManager;

// What a site list shows below its header: the list itself whenever the registry holds sites
// (even when the filter leaves none), a busy state while an empty registry is being scanned,
// and a placeholder once a scan found nothing. The filter plays no part in the choice.
class SiteListContent final : public QStackedWidget
{
    Q_OBJECT

public:
    enum class State { list, scanning, empty };

    SiteListContent(SiteManager &sites, QListView *list, QWidget *scanning, QWidget *empty,
                    QWidget *parent = nullptr);

    State state() const { return m_state; }

    // A horizontal hairline between a list's header and its content.
    static QWidget *makeDivider(QWidget *parent = nullptr);

private:
    void update();

    SiteManager &m_sites;
    State m_state = State::list;
};
