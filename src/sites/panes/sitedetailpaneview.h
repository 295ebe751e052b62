// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "sitepanedependencies.h"

#include <QHash>
#include <QWidget>

#include <QCoroTask>

class ColorDot;
class SymbolCircle;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class SiteEnvironmentView;

// Everything about one site in one scrolling column: what it is and whether the stack serves
// it, its folder with the buttons that open it elsewhere or take it out of the registry, the
// .env editor, and its PHP version and HTTPS switch. The pane keeps no data of its own: it shows
// the site value its host passes and acts only through the managers.
//
// The sections that other parts of the application contribute (the project session, git
// worktrees, the site doctor, snapshots, the profiler and debugger cards, the Laravel commands
// and public sharing) have fixed places in the column; each place stays empty and invisible
// until a card is inserted into it. The Laravel place shows for Laravel projects only.
class SiteDetailPaneView final : public QWidget
{
    Q_OBJECT

public:
    enum class CardSlot {
        projectSession,
        worktrees,
        siteDoctor,
        snapshots,
        profiler,
        debugger,
        laravelActions,
        publicSharing,
    };

    static inline const QString unlinkToolTip = QStringLiteral(
        "Remove this site from Calvora. The project folder will not be moved or deleted.");
    static inline const QString parkToolTip = QStringLiteral(
        "Move this site out of the webroot without deleting it. You can re-add it later from "
        "the Parked list.");

    SiteDetailPaneView(SitePaneDependencies deps, const Site &site, QWidget *parent = nullptr);

    const Site &site() const { return m_site; }
    // The host passes the current record of the shown site (or of another site) here.
    void setSite(const Site &site);

    // Puts a card into its place in the column and shows the place. A card given for a
    // place that already holds one replaces it.
    void insertCard(CardSlot slot, QWidget *card);
    QWidget *card(CardSlot slot) const;
    // A card's frame as the pane draws its own sections: a symbol and a title over the content.
    static QWidget *titledCard(const QString &symbol, const QString &title, QWidget *content,
                               const QString &objectName);

    // The controls' actions, as the buttons run them.
    void openInBrowser();
    void revealInFileManager();
    // Done once the editor was asked (and its `code` command ended).
    QCoro::Task<void> openInVSCode();
    void unlink();
    void park();
    void choosePhpVersion(PhpVersion version);
    void toggleSecure(bool wanted);

    // Whether the folder holds a Laravel project, as last checked.
    bool showsLaravelActions() const;
    // "Not Served" for a site no server block answers for, else "Active" or "Services Inactive".
    QString statusCaption() const;
    // The PHP picker's entries: version, text and whether it can be picked.
    struct PhpChoice
    {
        PhpVersion version;
        QString text;
        bool enabled = false;
    };
    QList<PhpChoice> phpChoices() const;

Q_SIGNALS:
    // The shown site left the registry through this pane (parked, or unlinked).
    void selectionCleared();
    // A new site value was passed in (cards follow it).
    void siteChanged(const Site &site);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildLocation();
    QWidget *buildConfiguration();
    QWidget *makeSlot(CardSlot slot, const QString &name);
    bool stackRunning() const;
    void refreshHeader();
    void refreshLocation();
    void refreshPhpPicker();
    void refreshSecure();
    void refreshLaravelVisibility();
    void refreshPlaces();

    SitePaneDependencies m_deps;
    Site m_site;
    QList<PhpChoice> m_phpChoices;

    QScrollArea *m_scroll = nullptr;
    SymbolCircle *m_badge = nullptr;
    QLabel *m_domain = nullptr;
    ColorDot *m_statusDot = nullptr;
    QLabel *m_statusCaption = nullptr;
    QLabel *m_unservedNote = nullptr;
    // What another folder or site of the same name is denied for this one, or this one for it.
    QLabel *m_shadowNote = nullptr;
    QPushButton *m_openInBrowser = nullptr;
    QLabel *m_path = nullptr;
    QPushButton *m_unlink = nullptr;
    QPushButton *m_park = nullptr;
    SiteEnvironmentView *m_environmentView = nullptr;
    QComboBox *m_phpPicker = nullptr;
    QCheckBox *m_secure = nullptr;
    QWidget *m_secureRow = nullptr;
    QWidget *m_cardArea = nullptr;
    QHash<CardSlot, QWidget *> m_slots;
    bool m_updatingPicker = false;
    bool m_isLaravel = false;
};
