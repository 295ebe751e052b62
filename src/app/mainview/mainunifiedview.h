// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/navigation.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class ErrorPresenter;
class QListWidget;
class ServiceManager;
class SidebarFoot;
class ToastOverlayView;
class UserDefaults;

// The bar above a tool shown in the main window.
struct ToolWrapperInfo
{
    AppSection section;
    QString title;
    QString symbol;
};

// The whole content of the main window: a sidebar with the six main sections and the state of the
// stack at its foot, the pane of the selected section beside it, the first-run onboarding over it
// while that has not been completed, and the toasts over everything (on the onboarding sheet while
// that is up, which shows them itself).
//
// The selected section belongs to NavigationState, which other parts of the application write as
// well; the window follows it and keeps its sidebar highlight in step. Panes come from the
// factories given at construction and are rebuilt each time their section is entered; only the
// site selection is kept here, so that it survives visits to other sections.
class MainUnifiedView final : public QWidget
{
    Q_OBJECT

public:
    using PaneFactory = std::function<QWidget *(MainUnifiedView &window)>;
    using OnboardingFactory
        = std::function<QWidget *(QWidget *parent, std::function<void()> dismiss)>;
    struct Dependencies
    {
        NavigationState &navigation;
        ServiceManager &services;
        ErrorPresenter &presenter;
        UserDefaults &defaults;
    };

    static constexpr int onboardingWidth = 540;
    static constexpr int onboardingHeight = 440;

    MainUnifiedView(Dependencies deps, QHash<AppSection, PaneFactory> panes,
                    OnboardingFactory onboarding, QWidget *parent = nullptr);
    ~MainUnifiedView() override;

    // The sidebar's entries, in order.
    static const QList<AppSection> &sidebarSections();
    static bool isMainSection(AppSection section);
    // The entry highlighted while a tool section shows: the section it was opened from, or Tools.
    AppSection toolHighlight() const;
    // Title and symbol of the bar of every tool section, in section order.
    static const QList<ToolWrapperInfo> &toolWrappers();
    static std::optional<ToolWrapperInfo> toolWrapper(AppSection section);

    QUuid selectedSiteId() const { return m_selectedSiteId; } // null = none
    void setSelectedSiteId(const QUuid &id); // emits selectedSiteIdChanged only on change

    // The highlighted sidebar entry: the section shown, Tools or the section a tool was opened
    // from. A click never clears it.
    std::optional<AppSection> sidebarSelection() const { return m_sidebarSelection; }
    void setSidebarSelection(const std::optional<AppSection> &section);

    // The pane shown beside the sidebar, and the section it was built for.
    QWidget *currentPane() const { return m_pane; }
    AppSection currentPaneSection() const { return m_paneSection; }

    QListWidget *sidebarList() const { return m_list; }
    SidebarFoot *foot() const { return m_foot; }
    ToastOverlayView *toastOverlay() const { return m_toasts; }
    QSize minimumSizeHint() const override;
    bool isShowingOnboarding() const { return m_onboarding != nullptr; }
    QDialog *onboardingDialog() const { return m_onboarding; }

    void checkOnboarding();
    void toggleAllServices();

Q_SIGNALS:
    void selectedSiteIdChanged(const QUuid &id);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applySidebarSelection(const std::optional<AppSection> &section);
    void syncSidebarSelection(AppSection section);
    void showDetail(AppSection section);
    // Gives the focus to where a reader starts in `pane`: its focus proxy or its first control.
    void focusInto(QWidget *pane);
    QWidget *buildPane(AppSection section);
    void highlightListEntry(const std::optional<AppSection> &section);
    void onListSelectionChanged();
    void showOnboarding();

    NavigationState &m_navigation;
    ServiceManager &m_services;
    ErrorPresenter &m_presenter;
    UserDefaults &m_defaults;
    QHash<AppSection, PaneFactory> m_panes;
    OnboardingFactory m_onboardingFactory;

    QUuid m_selectedSiteId;
    std::optional<AppSection> m_sidebarSelection = AppSection::sites;
    bool m_highlighting = false;

    QListWidget *m_list = nullptr;
    SidebarFoot *m_foot = nullptr;
    QWidget *m_detail = nullptr;
    QPointer<QWidget> m_pane;
    AppSection m_paneSection = AppSection::sites;
    ToastOverlayView *m_toasts = nullptr;
    QPointer<QDialog> m_onboarding;
    bool m_awaitingExposure = false;
};
