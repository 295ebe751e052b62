// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/dumps/dumpentry.h"
#include "capture/views/recordlistmodel.h"
#include "capture/views/searchtextcache.h"
#include "core/supportedide.h"

#include <QHash>
#include <QUuid>
#include <QWidget>

class CaptureRowList;
class CaptureSplit;
class ConfigStore;
class Desktop;
class DumpDetail;
class DumpServer;
class ErrorPresenter;
class FilterPill;
class QLabel;
class QPushButton;
class SearchField;
class SiteManager;
class StatusDot;
class WrappingLabel;

// The dumps console: the dumps the server received, newest first, filtered by category and
// search, one of them in full with the way to its source file, a sample dump and clearing. The
// console keeps only its selection, its search and the filtered list it shows; entries, the
// category choice and the listening state belong to the shared DumpServer, so every open console
// shows the same.
class DumpsView final : public QWidget
{
    Q_OBJECT

public:
    struct Dependencies
    {
        DumpServer &server;
        SiteManager &sites;
        ConfigStore &config;
        ErrorPresenter &presenter;
        Desktop &desktop;
    };

    explicit DumpsView(Dependencies deps, QWidget *parent = nullptr);

    QUuid selectedId() const { return m_selectedId; }
    void setSelectedId(const QUuid &id);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    // The entries the list shows.
    const QList<DumpEntry> &filteredEntriesCache() const;

    void recomputeFilteredEntries();
    void toggleCategory(DumpCategory category);
    void sendTestDump();
    void clearDumps();
    void openSourceInIDE(const DumpEntry &entry, SupportedIDE editor);
    void revealSourceInFileManager(const DumpEntry &entry);

    FilterPill *categoryPill(DumpCategory category) const { return m_pills.value(category); }
    CaptureRowList *list() const { return m_list; }
    DumpDetail *detail() const { return m_detail; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void syncSearchTexts();
    void handleEntriesChanged();
    void handleCategoryChange();
    void selectFirstWhenNothingSelected();
    void refreshCounts();
    void refreshStatus();
    void refreshDetail();

    DumpServer &m_server;
    SiteManager &m_sites;
    ConfigStore &m_config;
    ErrorPresenter &m_presenter;
    Desktop &m_desktop;

    QUuid m_selectedId;
    QString m_searchText;
    SearchTextCache m_searchCache;

    QLabel *m_error = nullptr;
    QHash<DumpCategory, FilterPill *> m_pills;
    StatusDot *m_statusDot = nullptr;
    QLabel *m_status = nullptr;
    SearchField *m_search = nullptr;
    CaptureSplit *m_split = nullptr;
    CaptureRowList *m_list = nullptr;
    RecordListModel<DumpEntry> *m_model = nullptr;
    DumpDetail *m_detail = nullptr;
};
