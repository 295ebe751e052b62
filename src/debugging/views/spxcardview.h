// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "debugging/views/debuggercardlook.h"

#include <QWidget>

class QCheckBox;
class QPushButton;
class Spinner;
class SpxManager;
class WrappingLabel;
namespace CardParts {
class MessageLine;
class ProgressRow;
} // namespace CardParts

// The profiler card of the site detail pane: whether SPX is installed for the site's PHP
// version and on for the site, with the switch, the install button and "Open SPX Profiler".
// It keeps no state: everything is read from the manager, every control calls it.
class SpxCardView final : public QWidget
{
    Q_OBJECT

public:
    SpxCardView(SpxManager &spx, const Site &site, QWidget *parent = nullptr);

    const Site &site() const { return m_site; }
    // Follows the pane's site; a new PHP version is checked again.
    void setSite(const Site &site);
    SpxCardLook look() const { return m_look; }
    // Starts the check of the site's PHP version.
    void refreshRuntime();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    SpxManager &m_spx;
    Site m_site;
    SpxCardLook m_look;
    CardParts::ProgressRow *m_progress;
    QPushButton *m_open;
    QCheckBox *m_switch;
    QPushButton *m_install;
    Spinner *m_pending;
    WrappingLabel *m_status;
    CardParts::MessageLine *m_message;
};
