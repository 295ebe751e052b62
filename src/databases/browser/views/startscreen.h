// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"

#include <QList>
#include <QWidget>

// What the Browse mode shows before any connection: how to connect, and a quick-connect button
// for each of the first three sites.
class BrowserStartScreen final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int quickConnectSites = 3;

    explicit BrowserStartScreen(QWidget *parent = nullptr);

    void setSites(const QList<Site> &sites);

Q_SIGNALS:
    void siteChosen(const Site &site);

private:
    QWidget *m_quickConnect = nullptr;
};
