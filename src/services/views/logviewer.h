// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class LogLineList;
class LogLinesModel;
class QCheckBox;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class SearchField;
class ServiceManager;
class StatusDot;

// The console over the application's live log: a case-insensitive filter, following the
// newest line, the selected lines shown whole below the list, clearing after a confirmation,
// opening the log file, and a strip with the state of every core service. Each instance keeps its
// own filter, follow switch and alert state over the one line list of the ServiceManager.
class LogViewer final : public QWidget
{
    Q_OBJECT

public:
    // Asks whether the live log may be cleared; true clears.
    using ClearConfirmation = std::function<bool(QWidget *parent)>;
    using LogFileOpener = std::function<void()>;

    explicit LogViewer(ServiceManager &services, QWidget *parent = nullptr);

    bool autoScroll() const { return m_autoScroll; }
    void setAutoScroll(bool enabled);
    QString filterText() const { return m_filterText; }
    void setFilterText(const QString &text);
    const QStringList &filteredLogsCache() const { return m_filteredLogsCache; }
    LogLinesModel *model() const { return m_model; }

    void refreshFilteredLogs();
    void clearLogs();

    // Seams for tests; the defaults are a message box and the debug log's own opener.
    void setClearConfirmation(ClearConfirmation confirmation);
    void setLogFileOpener(LogFileOpener opener);

    static QString clearConfirmationTitle() { return QStringLiteral("Clear live process logs?"); }

private:
    void onLogMessagesChanged();
    void requestClear();
    void refreshCounts();
    void refreshStatusStrip();
    void showSelectedLines();
    void fitStrip();
    void arrangeStrip();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:

    ServiceManager &m_services;
    bool m_autoScroll = true;
    QString m_filterText;
    QStringList m_filteredLogsCache;
    qsizetype m_lastLineCount = 0;
    ClearConfirmation m_confirmClear;
    LogFileOpener m_openLogFile;

    LogLinesModel *m_model = nullptr;
    LogLineList *m_list = nullptr;
    // The selected lines in full, wrapped: a row shows only what fits its width.
    QWidget *m_detailDivider = nullptr;
    QPlainTextEdit *m_detail = nullptr;
    QLabel *m_titleCount = nullptr;
    QLabel *m_entriesLabel = nullptr;
    SearchField *m_filter = nullptr;
    QCheckBox *m_autoScrollToggle = nullptr;
    QWidget *m_toolbar = nullptr;
    QWidget *m_strip = nullptr;
    // The service entries and the count share a line where there is room for both.
    QBoxLayout *m_stripLine = nullptr;
    QHBoxLayout *m_stripItems = nullptr;
    int m_stripOneLineWidth = 0;
    QList<QPair<StatusDot *, QLabel *>> m_stripEntries;
};
