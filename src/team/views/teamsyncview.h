// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "team/teamstackconfig.h"
#include "team/teamsyncmanager.h"

#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class ConfigStore;
class Desktop;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SiteManager;
class Spinner;

// The Team Sync window and section: exports the chosen site's team stack file and imports one
// into it after a review of exactly what the import changes. The manager does all the work;
// the view keeps the selection, the file under review and the outcome lines.
class TeamSyncView final : public QWidget
{
    Q_OBJECT

public:
    // `manager` is owned by the view.
    TeamSyncView(SiteManager &sites, ConfigStore &config, Desktop &desktop,
                 TeamSyncManager *manager, QWidget *parent = nullptr);
    ~TeamSyncView() override;

    // The file dialog; a test replaces it. Gives the chosen file, or nothing when cancelled.
    std::function<std::optional<QString>(QWidget *parent)> chooseFile;

    std::optional<Site> selectedSite() const;
    const std::optional<QUuid> &selectedSiteId() const { return m_selectedSiteId; }
    void setSelectedSiteId(const std::optional<QUuid> &id);
    const std::optional<TeamStackConfig> &pendingConfig() const { return m_pendingConfig; }
    bool preserveTargetIdentity() const { return m_preserve; }
    bool isWorking() const { return m_isWorking; }
    const std::optional<QString> &statusMessage() const { return m_statusMessage; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const std::optional<QString> &exportedPath() const { return m_exportedPath; }
    // The preview on screen; none while no review is shown.
    const std::optional<TeamImportPreview> &importPreview() const { return m_preview; }

    void selectDefaultSite();
    void exportConfig();
    void chooseImportFile();
    void loadImportFile(const QString &path);
    void applyReviewedConfig();
    void cancelReview();

Q_SIGNALS:
    // An export or an apply ended.
    void operationFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuildPicker();
    void refresh();
    void refreshReview();
    void setWorking(bool working);
    void finishExport(const std::optional<QString> &path, const QString &siteName,
                      const std::optional<QString> &error);
    void finishApply(const Site &site, const std::optional<QString> &error);

    SiteManager &m_sites;
    ConfigStore &m_config;
    Desktop &m_desktop;
    TeamSyncManager *m_manager;

    std::optional<QUuid> m_selectedSiteId;
    std::optional<QString> m_exportedPath;
    std::optional<QString> m_pendingPath;
    std::optional<TeamStackConfig> m_pendingConfig;
    bool m_preserve = true;
    bool m_isWorking = false;
    std::optional<QString> m_statusMessage;
    std::optional<QString> m_errorMessage;

    // The preview is read from disk once per file, target and switch, not on every redraw.
    struct PreviewKey
    {
        QByteArray digest;
        Site site;
        bool preserve = true;
        friend bool operator==(const PreviewKey &, const PreviewKey &) = default;
    };
    std::optional<PreviewKey> m_previewKey;
    std::optional<TeamImportPreview> m_preview;

    QComboBox *m_picker = nullptr;
    QPushButton *m_export = nullptr;
    QPushButton *m_import = nullptr;
    Spinner *m_spinner = nullptr;
    QGroupBox *m_review = nullptr;
    QLabel *m_recipe = nullptr;
    QCheckBox *m_preserveToggle = nullptr;
    QVBoxLayout *m_runtimeRows = nullptr;
    QVBoxLayout *m_environmentRows = nullptr;
    QPushButton *m_apply = nullptr;
    QGroupBox *m_lastExport = nullptr;
    QLabel *m_exportPath = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_error = nullptr;
    bool m_updatingPicker = false;
};
