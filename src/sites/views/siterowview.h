// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"

#include <QStyledItemDelegate>

class BinaryManager;
class ConfigStore;
class Desktop;
class QAbstractItemView;
class QMenu;
class SiteManager;

// One site as a row of a site list: HTTPS state, domain over folder, PHP badge and a button
// that opens the site in the browser; its context menu carries the per-site actions. Lists
// paint every row through one instance, so thousands of sites cost no widgets.
// Rows read SiteListModel's roles; the menu acts on the registry's copy of the site.
class SiteRowView final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // `desktop` opens the site in the browser and shows its folder in the file manager.
    SiteRowView(SiteManager &sites, ConfigStore &config, BinaryManager &binaries, Desktop &desktop,
                QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Makes the view paint its rows with this delegate and show the row menu on a secondary
    // click anywhere on a row.
    void installOn(QAbstractItemView *view);

    // The row menu for the site, built afresh so that PHP installs are looked up now.
    QMenu *contextMenu(const Site &site, QWidget *parent = nullptr);
    void openInBrowser(const Site &site) const;
    void revealInFileManager(const Site &site) const;

    // Where the open button sits within a row's rectangle.
    static QRect openButtonRect(const QRect &rowRect);

Q_SIGNALS:
    // A row menu was opened over a list (tests and hosts may inspect it).
    void contextMenuShown(QMenu *menu);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    // Where the reason a site is not served is drawn in a row, its top at 0.
    static QRect reasonRect(const QRect &rowRect, const QString &reason);
    void openAddress(const QString &address) const;
    const Site *registrySite(const QModelIndex &index) const;

    SiteManager &m_sites;
    ConfigStore &m_config;
    BinaryManager &m_binaries;
    Desktop &m_desktop;
};
