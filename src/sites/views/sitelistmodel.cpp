// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitelistmodel.h"

#include "core/configstore.h"
#include "sites/sitemanager.h"

SiteListModel::SiteListModel(SiteManager &sites, ConfigStore &config, QObject *parent)
    : QAbstractListModel(parent)
    , m_manager(sites)
    , m_config(config)
    , m_sites(sites.sites())
{
    connect(&m_manager, &SiteManager::sitesChanged, this, &SiteListModel::reload);
    connect(&m_config, &ConfigStore::configChanged, this, [this] {
        if (!m_sites.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_sites.size()) - 1));
    });
}

int SiteListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_sites.size());
}

QVariant SiteListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Site &site = m_sites.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case DomainRole:
        return site.domain(m_config.config());
    case Qt::ToolTipRole: {
        QString tip = site.domain(m_config.config()) + u'\n' + site.path;
        if (!site.isServed()) {
            tip += u'\n' + site.unservedReason;
            if (const QString advice = site.unservedAdvice(); !advice.isEmpty())
                tip += QStringLiteral(": ") + advice;
        }
        return tip;
    }
    case PathRole:
        return site.path;
    case IdRole:
        return site.id;
    case NameRole:
        return site.name;
    case PhpVersionRole:
        return site.phpVersion.toString();
    case BadgeRole:
        return QString(QStringLiteral("PHP ") + site.phpVersion.toString());
    case SecuredRole:
        return site.isSecured;
    case UrlRole:
        return site.url(m_config.config());
    case UnservedReasonRole:
        return site.unservedReason;
    default:
        return {};
    }
}

QHash<int, QByteArray> SiteListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "id");
    names.insert(NameRole, "name");
    names.insert(DomainRole, "domain");
    names.insert(PathRole, "path");
    names.insert(PhpVersionRole, "phpVersion");
    names.insert(BadgeRole, "badge");
    names.insert(SecuredRole, "isSecured");
    names.insert(UrlRole, "url");
    names.insert(UnservedReasonRole, "unservedReason");
    return names;
}

const Site *SiteListModel::siteAt(int row) const
{
    if (row < 0 || row >= m_sites.size())
        return nullptr;
    return &m_sites.at(row);
}

int SiteListModel::rowOf(const QUuid &id) const
{
    for (int row = 0; row < m_sites.size(); ++row) {
        if (m_sites.at(row).id == id)
            return row;
    }
    return -1;
}

void SiteListModel::reload()
{
    const QList<Site> &next = m_manager.sites();
    bool sameRows = next.size() == m_sites.size();
    for (qsizetype row = 0; sameRows && row < next.size(); ++row)
        sameRows = next.at(row).id == m_sites.at(row).id;
    if (!sameRows) {
        beginResetModel();
        m_sites = next;
        endResetModel();
        return;
    }
    for (int row = 0; row < next.size(); ++row) {
        if (next.at(row) == m_sites.at(row))
            continue;
        m_sites[row] = next.at(row);
        Q_EMIT dataChanged(index(row), index(row));
    }
}
