// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/views/settingsdependencies.h"

#include <QString>
#include <QWidget>

#include <optional>

class QListWidget;
class QVBoxLayout;
class SegmentedControl;

// The five tabs, in the order both hosts list them.
enum class SettingsTab { general, php, node, xdebug, status };

namespace SettingsTabs {
const QList<SettingsTab> &all();
// The window sidebar's titles ("General", "PHP", "Node", "Xdebug", "Status") and symbols.
QString sectionTitle(SettingsTab tab);
QString sectionSymbol(SettingsTab tab);
std::optional<SettingsTab> fromSectionTitle(const QString &title);
// The pane's segment titles ("Preferences", "PHP Versions", "Node.js", "Xdebug", "Status").
QString segmentTitle(SettingsTab tab);
std::optional<SettingsTab> fromSegmentTitle(const QString &title);
// A newly built tab view, with its defaults and the stored settings.
QWidget *build(SettingsTab tab, const SettingsDependencies &deps);
} // namespace SettingsTabs

// The content of the settings window: a sidebar of the tabs and, beside it, the selected one,
// built anew at each selection so that edits not applied are dropped. It keeps one width, that of
// its widest tab; it may be made larger, never narrower.
class SettingsView final : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsView(SettingsDependencies deps, QWidget *parent = nullptr);

    SettingsTab selection() const { return m_selection; }
    void select(SettingsTab tab);
    QWidget *currentTab() const { return m_current; }
    QSize sizeHint() const override;

private:
    void keepWidthFor(int width);

    SettingsDependencies m_deps;
    SettingsTab m_selection = SettingsTab::general;
    QListWidget *m_sidebar = nullptr;
    QWidget *m_detailArea = nullptr;
    QVBoxLayout *m_detail = nullptr;
    QWidget *m_current = nullptr;
};

// The main window's "General" section: a header with a segmented picker of the same five tabs,
// and the selected tab under it.
class GeneralSettingsPaneView final : public QWidget
{
    Q_OBJECT

public:
    explicit GeneralSettingsPaneView(SettingsDependencies deps, QWidget *parent = nullptr);

    SettingsTab selectedTab() const { return m_selection; }
    void select(SettingsTab tab);
    QWidget *currentTab() const { return m_current; }
    SegmentedControl *picker() const { return m_picker; }

private:
    SettingsDependencies m_deps;
    SettingsTab m_selection = SettingsTab::general;
    SegmentedControl *m_picker = nullptr;
    QVBoxLayout *m_detail = nullptr;
    QWidget *m_current = nullptr;
};
