// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/appconfig.h"
#include "settings/views/settingsdependencies.h"

#include <QWidget>

#include <QCoroTask>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;

// One labelled port with a stepper whose arrows cannot leave its range; a port typed into it is
// taken as typed and refused at the apply when it lies outside the range.
class PortRow final : public QWidget
{
    Q_OBJECT

public:
    PortRow(const QString &label, int minimum, int maximum, QWidget *parent = nullptr);
    QSpinBox *stepper() const { return m_stepper; }
    qint64 port() const;
    void setPort(qint64 port);
    // Why the port shown cannot be applied, or none. A port stored outside the range (set before,
    // or elsewhere) and left as it is may stay.
    std::optional<QString> refusal() const;

private:
    QSpinBox *m_stepper;
    QString m_label;
    int m_minimum;
    int m_maximum;
    int m_shown = 0;
};

// The tab that edits where sites come from and how they are reached: webroot, local domain,
// ports and start-up, plus the window appearance. Edits stay in the tab until "Apply & Rescan"
// validates them and hands only the edited fields to the orchestrator's queue; the appearance
// takes effect at once.
class GeneralTab final : public QWidget
{
    Q_OBJECT

public:
    explicit GeneralTab(SettingsDependencies deps, QWidget *parent = nullptr);

    // Copies the stored settings into the fields and reads the login item's status again.
    void loadCurrentSettings();
    // The action of "Apply & Rescan": checks, then applies in the background.
    void applySettings();
    std::optional<QString> errorMessage() const { return m_errorMessage; }

Q_SIGNALS:
    // An apply this tab started has ended (tests wait for it).
    void applyFinished(bool succeeded);

protected:
    void showEvent(QShowEvent *event) override;

private:
    static QCoro::Task<void> applyTask(QPointer<GeneralTab> tab, SettingsDependencies deps,
                                       AppConfig base, AppConfig edited);
    void chooseWebroot();
    // The port fields as the stored settings hold them.
    void showStoredPorts();
    // The apply at work: its button waits and the progress shows.
    void setApplying(bool applying);
    void setErrorMessage(const std::optional<QString> &message);
    void showLoginStatus();
    void showAppearance();
    void updateDumpPort();

    SettingsDependencies m_deps;
    // The settings the fields were loaded from: an apply carries only what differs from them.
    AppConfig m_loaded;
    std::optional<QString> m_errorMessage;
    QList<QPushButton *> m_appearanceButtons;
    QLineEdit *m_webroot = nullptr;
    QLabel *m_webrootCaption = nullptr;
    QLineEdit *m_tld = nullptr;
    PortRow *m_httpPort = nullptr;
    PortRow *m_httpsPort = nullptr;
    PortRow *m_mailPort = nullptr;
    QLabel *m_dumpPort = nullptr;
    QCheckBox *m_autoStart = nullptr;
    QCheckBox *m_launchAtLogin = nullptr;
    QLabel *m_loginSymbol = nullptr;
    QLabel *m_loginText = nullptr;
    QWidget *m_errorBox = nullptr;
    QPushButton *m_apply = nullptr;
    QWidget *m_applying = nullptr;
    QLabel *m_errorText = nullptr;
};
