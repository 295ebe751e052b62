// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QLabel;
class QListView;
class QStringListModel;
class SiteManager;

// The folders parked out of the sites folder, each with a button that releases it back. Reads
// the registry's parkedSites, and reloads them whenever the list comes into view so that
// folders changed outside the application show as they are. Releasing asks nothing.
class ParkedSitesList final : public QWidget
{
    Q_OBJECT

public:
    explicit ParkedSitesList(SiteManager &sites, QWidget *parent = nullptr);

    // The release button of the row at `row` of the list view, in viewport coordinates.
    QRect releaseButtonRect(int row) const;
    QListView *listView() const { return m_list; }
    QStringListModel *model() const { return m_model; }

    static QString releaseToolTip() { return QStringLiteral("Release back into the webroot"); }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void reload();

    SiteManager &m_sites;
    QStringListModel *m_model = nullptr;
    QListView *m_list = nullptr;
    QLabel *m_count = nullptr;
};
