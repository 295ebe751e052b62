// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class ConfigStore;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SiteMigrationManager;
class Spinner;

// The sheet that previews the projects of a folder another local PHP tool serves and imports
// the ticked ones as linked sites; the last import can be undone. Owns its import manager for
// as long as it lives. Cannot be closed while an import or an undo runs.
class SiteMigrationView final : public QDialog
{
    Q_OBJECT

public:
    // Asks for the folder to preview; empty when cancelled.
    using ChooseFolder = std::function<QString(QWidget *parent)>;
    // Asks whether to undo the last import.
    using ConfirmUndo = std::function<bool(QWidget *parent)>;

    SiteMigrationView(ConfigStore &config, std::unique_ptr<SiteMigrationManager> manager,
                      QWidget *parent = nullptr);
    ~SiteMigrationView() override;

    void setChooseFolder(ChooseFolder choose);
    void setConfirmUndo(ConfirmUndo confirm);

    SiteMigrationManager &manager() const { return *m_manager; }
    const QSet<QString> &selected() const { return m_selected; }
    bool isApplying() const { return m_applying; }

    void chooseFolder();
    void setSelected(const QString &path, bool on);
    void importSelected();
    void undoLastImport();

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void rebuild();
    void updateControls();
    void setApplying(bool applying);

    ConfigStore &m_config;
    std::unique_ptr<SiteMigrationManager> m_manager;
    ChooseFolder m_chooseFolder;
    ConfirmUndo m_confirmUndo;
    QSet<QString> m_selected;
    bool m_applying = false;

    QPushButton *m_done = nullptr;
    QPushButton *m_choose = nullptr;
    Spinner *m_spinner = nullptr;
    QPushButton *m_undo = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_import = nullptr;
    QList<std::pair<QString, QCheckBox *>> m_toggles;
};
