// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "projects/projecthealthscanner.h"

#include <QColor>
#include <QFrame>
#include <QWidget>

#include <optional>

class EmptyStateView;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class SiteManager;

enum class MetricStatus { ok, warning, error, info };

// One metric of the dashboard: a symbol, a large value and a small title on a tinted card.
class MetricCard final : public QFrame
{
    Q_OBJECT

public:
    MetricCard(const QString &title, const QString &value, const QString &icon,
               const QColor &color, MetricStatus status, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString value() const { return m_value; }
    MetricStatus status() const { return m_status; }
    QColor background() const;

private:
    QString m_title;
    QString m_value;
    QColor m_color;
    MetricStatus m_status;
};

// The "Project Health" pane: a site menu, a scan of the chosen site and its .env with the
// values of secrets masked. It only reads.
class ProjectDashboardView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int previewLines = 12;

    // Without a site manager the menu lists no site (selectSite() still works).
    ProjectDashboardView(SiteManager *sites, QString logDir, QWidget *parent = nullptr);

    // One .env line as the preview shows it.
    static QString maskedLine(const QString &line);

    void selectSite(const std::optional<Site> &site);
    void refresh();
    const std::optional<ProjectHealth> &health() const { return m_health; }
    QComboBox *sitePicker() const { return m_picker; }

Q_SIGNALS:
    // A scan's record is on display.
    void healthChanged();

private:
    void fillPicker();
    void scan(const Site &site);
    void rebuild();

    SiteManager *m_sites;
    QString m_logDir;
    std::optional<Site> m_selected;
    std::optional<ProjectHealth> m_health;
    QComboBox *m_picker = nullptr;
    QStackedWidget *m_body = nullptr;
    EmptyStateView *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
};
