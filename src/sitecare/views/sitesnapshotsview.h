// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "sitecare/sitesnapshot.h"

#include <QWidget>

#include <functional>

class Desktop;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class SiteSnapshotManager;

// The site detail pane's "Site Restore Points" group: snapshots of the site with reveal, restore
// and delete, the safety copies restores left with reveal, recover and delete, and the manager's
// progress and error lines. Every restore, recovery and deletion is confirmed first.
class SiteSnapshotsView final : public QWidget
{
    Q_OBJECT

public:
    // Asks the user; true when the destructive button was chosen. Tests give their own.
    using Confirm = std::function<bool(const QString &title, const QString &message,
                                       const QString &confirmTitle)>;

    SiteSnapshotsView(SiteSnapshotManager &manager, Desktop &desktop, const Site &site,
                      QWidget *parent = nullptr);

    void setConfirm(Confirm confirm);
    const Site &site() const { return m_site; }

    void createSnapshot();
    void revealSnapshot(const SiteSnapshot &snapshot);
    void confirmRestore(const SiteSnapshot &snapshot);
    void confirmDelete(const SiteSnapshot &snapshot);
    void revealSafetyCopy(const SiteRestoreSafetyCopy &copy);
    void confirmRecovery(const SiteRestoreSafetyCopy &copy);
    void confirmSafetyCopyDelete(const SiteRestoreSafetyCopy &copy);

    // "Dec 11, 2026 at 8:15 PM" in the user's locale; sizes in decimal units.
    static QString timeText(const QDateTime &when);
    static QString sizeText(qint64 bytes);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QWidget *snapshotRow(const SiteSnapshot &snapshot);
    QWidget *safetyCopyRow(const SiteRestoreSafetyCopy &copy);

    SiteSnapshotManager &m_manager;
    Desktop &m_desktop;
    Site m_site;
    Confirm m_confirm;

    QPushButton *m_create = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_lists = nullptr;
    QVBoxLayout *m_listsLayout = nullptr;
    QLabel *m_error = nullptr;
};
