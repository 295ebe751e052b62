// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/serviceinfo.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

class ColorDot;
class Spinner;
class QLabel;
class ServiceManager;

// Colours of the foot, resolved against the palette when drawn.
enum class FootTone { green, red, blue, orange, secondary };

// What the foot shows for one moment of the stack, worked out apart from the widgets.
struct SidebarFootAppearance
{
    bool provisioning = false;
    QString statusText;
    // The whole of what the one line may cut short; empty when the line says it all.
    QString statusToolTip;
    FootTone statusTone = FootTone::secondary;
    FootTone dotTone = FootTone::secondary; // unused while provisioning (a spinner is shown)
    QString buttonText;
    QString buttonSymbol; // empty while provisioning (a spinner is shown)
    FootTone buttonTone = FootTone::green;
    bool buttonEnabled = true;
    QString accessibleName; // the action, even while the label reads "Downloading..."

    // `downloading`: the start under way is fetching a component; a start of what is installed
    // says that it starts, not that it downloads.
    // `down`: the web services found stopped while the stack is meant to run (after the
    // automatic restarts gave up, say); the sites answer only once they run again.
    // `warnings`: what the start that brought the stack up reported beside its success.
    // `runningOutsideStart`: the services running while the stack was not started by this run.
    static SidebarFootAppearance of(ServiceState state, bool provisioning, bool downloading,
                                    const QString &status, const QStringList &down = {},
                                    const QStringList &warnings = {},
                                    const QStringList &runningOutsideStart = {});
};

// The foot of the main window's sidebar: the state of the whole stack and the button that starts
// or stops it. It only asks for the toggle; the window decides what the toggle does.
class SidebarFoot final : public QWidget
{
    Q_OBJECT

public:
    explicit SidebarFoot(ServiceManager &services, QWidget *parent = nullptr);

    static QColor toneColor(FootTone tone, const QPalette &palette);

    const SidebarFootAppearance &appearance() const { return m_appearance; }
    QLabel *statusLabel() const { return m_statusText; }
    QAbstractButton *toggleButton() const { return m_button; }
    QColor dotColor() const;
    QColor buttonColor() const;

    // Shows the given moment; the manager's changes call it with its published state.
    void present(const SidebarFootAppearance &appearance);

Q_SIGNALS:
    void toggleRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void applyColors();

    ServiceManager &m_services;
    SidebarFootAppearance m_appearance;
    Spinner *m_statusSpinner = nullptr;
    ColorDot *m_dot = nullptr;
    QLabel *m_statusText = nullptr;
    QAbstractButton *m_button = nullptr;
    Spinner *m_buttonSpinner = nullptr;
    QLabel *m_buttonSymbol = nullptr;
    QLabel *m_buttonText = nullptr;
};
