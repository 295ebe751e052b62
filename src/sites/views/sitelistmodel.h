// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"

#include <QAbstractListModel>
#include <QList>

class ConfigStore;
class SiteManager;

// The registry's published sites as rows, in registry order, keyed by site. Follows every
// publication with the rows that came, went or moved and the rows whose site changed, so views
// keep their scroll position and selection. Settings changes refresh the domain and address.
class SiteListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        DomainRole,
        PathRole,
        PhpVersionRole,
        BadgeRole,
        SecuredRole,
        UrlRole,
        // Why no server block answers for the site; empty while it is served.
        UnservedReasonRole,
    };

    SiteListModel(SiteManager &sites, ConfigStore &config, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const Site *siteAt(int row) const;
    int rowOf(const QUuid &id) const;

private:
    void reload();

    SiteManager &m_manager;
    ConfigStore &m_config;
    QList<Site> m_sites;
};
