// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitelistmodel.h"

#include "core/configstore.h"
#include "sites/sitemanager.h"

#include <QSet>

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
    // A screen reader says what the row shows: the domain and, for a site that is not served,
    // why; then the folder, the PHP version and HTTPS.
    case Qt::AccessibleTextRole: {
        const QString domain = site.domain(m_config.config());
        return site.isServed() ? domain
                               : QString(domain + QStringLiteral(". ") + site.unservedMessage());
    }
    case Qt::AccessibleDescriptionRole:
        return QString(site.path + QStringLiteral(", PHP ") + site.phpVersion.toString()
                       + (site.isSecured ? QStringLiteral(", HTTPS") : QString()));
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
    // Rows are keyed by site: a site that comes, goes or moves is that one row inserted, removed
    // or moved, so that views keep every other row, its selection and its place.
    const QList<Site> next = m_manager.sites();
    const auto ids = [](const QList<Site> &sites) {
        QSet<QUuid> set;
        set.reserve(sites.size());
        for (const Site &site : sites)
            set.insert(site.id);
        return set;
    };
    const QSet<QUuid> nextIds = ids(next);
    // Keys that are not keys leave nothing to follow.
    if (nextIds.size() != next.size() || ids(m_sites).size() != m_sites.size()) {
        beginResetModel();
        m_sites = next;
        endResetModel();
        return;
    }

    // Bottom up, so that the rows still to go keep their numbers.
    for (int last = int(m_sites.size()) - 1; last >= 0;) {
        if (nextIds.contains(m_sites.at(last).id)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !nextIds.contains(m_sites.at(first - 1).id))
            --first;
        beginRemoveRows({}, first, last);
        m_sites.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }

    // Every row left is a site of `next`; rows above `row` are in place.
    const QSet<QUuid> shown = ids(m_sites);
    for (int row = 0; row < next.size();) {
        const Site &site = next.at(row);
        if (!shown.contains(site.id)) {
            int last = row;
            while (last + 1 < next.size() && !shown.contains(next.at(last + 1).id))
                ++last;
            beginInsertRows({}, row, last);
            m_sites = m_sites.mid(0, row) + next.mid(row, last - row + 1) + m_sites.mid(row);
            endInsertRows();
            row = last + 1;
            continue;
        }
        if (m_sites.at(row).id != site.id) {
            // Further down: it sorts elsewhere now.
            int from = row + 1;
            while (m_sites.at(from).id != site.id)
                ++from;
            beginMoveRows({}, from, from, {}, row);
            m_sites.move(from, row);
            endMoveRows();
        }
        if (!(m_sites.at(row) == site)) {
            m_sites[row] = site;
            Q_EMIT dataChanged(index(row), index(row));
        }
        ++row;
    }
}
