// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSortFilterProxyModel>
#include <QString>

class ConfigStore;

// Keeps the sites whose name, or whose name with the local domain as the user types it
// ("blog.test"), contains the filter text, ignoring case. The text is not trimmed: a leading
// blank is part of what is searched for. An empty text keeps every site in registry order.
class SiteFilterProxyModel final : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit SiteFilterProxyModel(ConfigStore &config, QObject *parent = nullptr);

    QString filterText() const { return m_filterText; }
    void setFilterText(const QString &text);

    // The same test for one site name against the given local domain.
    static bool matches(const QString &name, const QString &tld, const QString &filterText);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    ConfigStore &m_config;
    QString m_filterText;
    QString m_tld;
};
