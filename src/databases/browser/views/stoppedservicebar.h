// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/databasekind.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

// The line of the browser's toolbar that says the local server a quick connect would reach is
// stopped, with the button that starts it. Hidden while there is no such server.
class StoppedServiceBar final : public QWidget
{
    Q_OBJECT

public:
    explicit StoppedServiceBar(QWidget *parent = nullptr);

    const std::optional<DatabaseKind> &service() const { return m_service; }
    void setService(const std::optional<DatabaseKind> &kind);
    bool isStarting() const { return m_starting; }
    void setStarting(bool starting);

Q_SIGNALS:
    void startRequested(DatabaseKind kind);

private:
    void refresh();

    std::optional<DatabaseKind> m_service;
    bool m_starting = false;
    QLabel *m_text = nullptr;
    QPushButton *m_start = nullptr;
};
