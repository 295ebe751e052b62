// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitefilterproxymodel.h"

#include "core/configstore.h"
#include "sitelistmodel.h"

// Filters site rows by testing the filter text against the name and then against name plus the
// cached tld. A new text reruns the filter at once, while a configuration change does so only if
// it alters the tld and a text is set, since an empty text accepts all rows under any tld.
SiteFilterProxyModel::SiteFilterProxyModel(ConfigStore &config, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_config(config)
    , m_tld(config.config().tld)
{
    connect(&m_config, &ConfigStore::configChanged, this, [this] {
        const QString tld = m_config.config().tld;
        if (tld == m_tld)
            return;
        m_tld = tld;
        if (!m_filterText.isEmpty())
            invalidateFilter();
    });
}

void SiteFilterProxyModel::setFilterText(const QString &text)
{
    if (text == m_filterText)
        return;
    m_filterText = text;
    invalidateFilter();
}

bool SiteFilterProxyModel::matches(const QString &name, const QString &tld,
                                   const QString &filterText)
{
    if (filterText.isEmpty() || name.contains(filterText, Qt::CaseInsensitive))
        return true;
    // The domain is only worth building when the text reaches past the name.
    const QString domain = name + u'.' + tld;
    // With name "blog" and tld "test", "g.t" misses the name but is found in "blog.test".
    return domain.contains(filterText, Qt::CaseInsensitive);
}

bool SiteFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (m_filterText.isEmpty())
        return true;
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    return matches(index.data(SiteListModel::NameRole).toString(), m_tld, m_filterText);
}
