// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "projects/projectcreator.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BinaryManager;
class ConfigStore;
class Desktop;
class ErrorPresenter;
class NavigationState;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class SiteManager;

// The New Project screen: a gallery of the templates, then a form with the name, the PHP
// version and the parent folder; Create and Cancel; afterwards the new folder becomes a site.
class ProjectTemplatesView final : public QWidget
{
    Q_OBJECT

public:
    struct Dependencies
    {
        ConfigStore &config;
        BinaryManager &binaries;
        SiteManager &sites;
        NavigationState &navigation;
        ErrorPresenter &presenter;
        Desktop &desktop;
        // The modal folder chooser: the chosen folder, none when cancelled.
        std::function<std::optional<QString>(const QString &start)> chooseFolder;
        // Composer for the templates that need it, installed when missing.
        std::function<QCoro::Task<std::optional<QString>>()> findComposer;
        QUrl archiveURL = ProjectTemplate::defaultArchiveURL;
        QUrl checksumURL = ProjectTemplate::defaultChecksumURL;
    };

    explicit ProjectTemplatesView(Dependencies deps, QWidget *parent = nullptr);

    void chooseTemplate(const ProjectTemplate &projectTemplate);
    void goBack();
    void chooseDestinationFolder();
    void createProject();
    void cancelCreation();
    void openCreatedSite();
    void revealCreatedSite();
    void openCreatedSiteInVSCode();
    void selectCreatedSiteInSites();

    QString creationMessage() const { return m_message; }
    bool isCreating() const { return m_handle != nullptr; }
    const std::optional<Site> &createdSite() const { return m_createdSite; }
    QString destinationRootPath() const { return m_destination; }

Q_SIGNALS:
    // A creation ended (success, failure or cancel).
    void creationFinished();

private:
    QWidget *buildGallery();
    QWidget *buildForm();
    void refreshForm();
    void refreshPhpVersions();
    void setMessage(const QString &message);
    void finishCreation(const Site &site, const QString &name);
    QCoro::Task<void> runCreation(ProjectTemplate projectTemplate, Site site,
                                  std::shared_ptr<ProjectCreationHandle> handle, QString name);

    Dependencies m_deps;
    std::optional<ProjectTemplate> m_template;
    QString m_destination;
    QString m_message;
    std::shared_ptr<ProjectCreationHandle> m_handle;
    std::optional<Site> m_createdSite;

    QStackedWidget *m_pages = nullptr;
    QPushButton *m_back = nullptr;
    QLabel *m_templateName = nullptr;
    QLabel *m_summaryName = nullptr;
    QLabel *m_summaryDescription = nullptr;
    QWidget *m_filesBox = nullptr;
    QLabel *m_files = nullptr;
    QLineEdit *m_name = nullptr;
    QComboBox *m_php = nullptr;
    QLabel *m_destinationLabel = nullptr;
    QLabel *m_preview = nullptr;
    QLabel *m_messageLabel = nullptr;
    QPushButton *m_create = nullptr;
    QPushButton *m_cancel = nullptr;
    QWidget *m_results = nullptr;
};
