// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/phpinstallations.h"
#include "settings/views/settingsdependencies.h"

#include <QMap>
#include <QWidget>

#include <QCoroTask>

#include <optional>

// Declares the settings page widget for the PHP runtimes, whose longer work is written as
// coroutines. These are static, and those that need the tab take it as a QPointer, which becomes
// null once the widget is destroyed, so a step that resumes late can test for that before touching
// a member. The metadata by version is kept in one map owned by the tab and handed out by const
// reference. The shared managers arrive in a dependencies struct that refers to them without
// owning them.
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class CommandLinkSection;
class RootCaTrustSection;

// The PHP runtimes: the global default, the known versions with what is installed of each, their
// downloads and php.ini, the extensions of the default version, the local root certificate's
// trust, and where the runtimes live.
class PhpTab final : public QWidget
{
    Q_OBJECT

public:
    explicit PhpTab(SettingsDependencies deps, QWidget *parent = nullptr);

    // The label of an extension name, by the table of well-known ones.
    static QString extensionDisplayName(const QString &name);

    void changeDefaultVersion(PhpVersion version);
    void addVersion();
    void refreshInstallationMetadata();
    // Returns the tab's own map rather than a copy: the reference ends with the tab, and a later
    // change to the map shows through it.
    const QMap<PhpVersion, PhpInstallationMetadata> &installationMetadata() const
    {
        return m_metadata;
    }
    void openPhpIni(PhpVersion version);

Q_SIGNALS:
    void metadataRefreshed();
    void defaultVersionApplied(bool succeeded);
    void trustChecked();

protected:
    void showEvent(QShowEvent *event) override;

private:
    static QCoro::Task<void> run(QCoro::Task<void> task);
    static QCoro::Task<void> metadataTask(QPointer<PhpTab> tab, QList<PhpVersion> versions,
                                          QString binaryDir, BinaryManager *binaries,
                                          bool reloadExtensions);
    // The dependencies are passed by value, so the coroutine frame has its own copy after a
    // suspension, even if the tab and its m_deps are gone.
    static QCoro::Task<void> applyDefaultVersion(QPointer<PhpTab> tab, SettingsDependencies deps,
                                                 PhpVersion version);
    static QCoro::Task<void> addVersionTask(SettingsDependencies deps, PhpVersion version);
    static QCoro::Task<void> installVersion(QPointer<PhpTab> tab, PhpDownloadManager *downloads,
                                            PhpVersion version);
    static QCoro::Task<void> downloadAll(QPointer<PhpTab> tab, PhpDownloadManager *downloads);
    bool isPhpInstalled(PhpVersion version) const;
    void showDefaultPicker();
    void showVersions();
    void showExtensions();

    // Holds references and plain pointers, so the objects behind them must outlive the tab.
    SettingsDependencies m_deps;
    QMap<PhpVersion, PhpInstallationMetadata> m_metadata;
    QList<PhpVersion> m_metadataKey;
    QComboBox *m_picker = nullptr;
    QVBoxLayout *m_versionRows = nullptr;
    QLineEdit *m_newVersion = nullptr;
    QPushButton *m_add = nullptr;
    QLabel *m_extensionsHeader = nullptr;
    QPushButton *m_refreshExtensions = nullptr;
    QLabel *m_extensionError = nullptr;
    QGridLayout *m_extensionGrid = nullptr;
    RootCaTrustSection *m_trustSection = nullptr;
    CommandLinkSection *m_commandLink = nullptr;
    QLabel *m_subtitle = nullptr;
};
