// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "debugging/views/debuggercardlook.h"
#include "debugging/views/xdebugpoolrecovery.h"

#include <QWidget>

class QCheckBox;
class QPushButton;
class WrappingLabel;
class XdebugManager;
namespace CardParts {
class MessageLine;
class ProgressRow;
} // namespace CardParts

// The debugger card of the site detail pane: the Xdebug switch, the install button, the web
// probe, the site's last message and, under the card, the failed runtime's message when the
// site has no error of its own. Everything is read from the manager, every control calls it.
class XdebugCardView final : public QWidget
{
    Q_OBJECT

public:
    XdebugCardView(XdebugManager &xdebug, const Site &site, QWidget *parent = nullptr);

    const Site &site() const { return m_site; }
    void setSite(const Site &site);
    XdebugCardLook look() const { return m_look; }
    void refreshRuntime();
    // A failed runtime of the site's version is checked again as soon as its pools run again.
    void followPools(PhpPoolStatus pools);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    XdebugManager &m_xdebug;
    Site m_site;
    XdebugCardLook m_look;
    CardParts::ProgressRow *m_progress;
    QCheckBox *m_switch;
    QPushButton *m_install;
    QPushButton *m_test;
    WrappingLabel *m_offText;
    CardParts::MessageLine *m_message;
    WrappingLabel *m_failure;
};
