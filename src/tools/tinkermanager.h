// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tools/snippetitem.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

class BinaryManager;
class ConfigStore;
struct Site;

// One row of a table result: column key to cell text; a key the row's object lacked is absent.
struct TableRowItem
{
    QUuid id;
    QHash<QString, QString> values;
};

// Runs PHP snippets against a site with the site's PHP version, inside the booted Laravel
// application when the site has an `artisan` file, and publishes what the run printed and, for
// a returned list of records, the same data as a table. Also keeps the snippet library in
// config/tinker_snippets.json.
//
// Main-thread confined; the PHP process and the parsing of its output run on worker threads.
class TinkerManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isExecuting READ isExecuting NOTIFY isExecutingChanged)
    Q_PROPERTY(QString output READ output NOTIFY outputChanged)
    Q_PROPERTY(double executionTimeMs READ executionTimeMs NOTIFY executionTimeMsChanged)

public:
    static constexpr double defaultRunTimeoutSeconds = 120.0;
    static constexpr qint64 outputCapBytes = 8 * 1024 * 1024;
    static inline const QString jsonMarker = QStringLiteral("CALVORA_JSON_DATA\n");

    enum class Variant { laravel, plain };

    TinkerManager(ConfigStore &config, BinaryManager &binaries, QObject *parent = nullptr);
    static TinkerManager &shared();

    // Tests end hanging runs sooner.
    void setRunTimeoutSeconds(double seconds) { m_runTimeoutSeconds = seconds; }

    bool isExecuting() const { return m_isExecuting; }
    QString output() const { return m_output; }
    double executionTimeMs() const { return m_executionTimeMs; }
    const QList<SnippetItem> &snippets() const { return m_snippets; }
    const QStringList &parsedColumns() const { return m_parsedColumns; }
    const QList<TableRowItem> &parsedRows() const { return m_parsedRows; }
    bool hasTableData() const { return m_hasTableData; }

    // Never throws; every outcome is published. Blank code changes nothing.
    QCoro::Task<void> execute(QString code, Site site);
    void clearOutput();
    void setOutput(const QString &output);
    // The console's sort writes the reordered rows back as one change.
    void setParsedRows(QList<TableRowItem> rows);

    // The code typed in a console for a site, until it is cleared: a console opened again on
    // the site shows it. Kept for the session; an empty draft is none.
    QString draft(const QUuid &siteId) const { return m_drafts.value(siteId); }
    void setDraft(const QUuid &siteId, const QString &code);

    // Snippet library.
    void saveSnippet(const QString &title, const QString &code, SnippetCategory category);
    void deleteSnippet(const QUuid &id);
    void installDefaultSnippets();
    QString snippetsPath() const;

    // The code as run: an expression becomes "return <expression>;"; statements, assignments
    // and code beginning with a statement keyword stay as typed, a single one ended by `;`.
    static QString prepareCode(const QString &code);
    // The script that boots the site (Laravel) or loads its autoloader (plain) and evaluates
    // the Base64 code. The plain script keeps its "<?php": it runs from a file too.
    static QString scriptText(Variant variant, const QString &sitePath, const QString &base64Code);
    // Whether a sorts before b on the column: as numbers when both cells are numbers, else in
    // file-manager order (case-insensitive, digit runs by value). A missing cell is empty text.
    static bool compareRows(const TableRowItem &a, const TableRowItem &b, const QString &column,
                            bool ascending);
    // A stable sort by compareRows, with each row's key computed once.
    static void sortRows(QList<TableRowItem> &rows, const QString &column, bool ascending);
    static TableRowItem makeRow(const QJsonObject &object);

    // What one finished run publishes.
    struct Result
    {
        QString output;
        QStringList columns;
        QList<TableRowItem> rows;
        bool hasTableData = false;
    };
    // The streams and status merged into the shown text. The table is read from standard output
    // alone, so that a notice on standard error does not cost the table.
    // A place in the evaluated code is named as a line of the user's code, not of the script
    // at scriptPath (its real path, as PHP names it).
    static Result processResult(const QString &stdOut, const QString &stdErr, int exitStatus,
                                const QString &scriptPath = {});
    // The shown text of merged output: the marker line removed, the JSON kept.
    static QString outputText(const QString &merged);
    // The rows of the JSON after the marker; none unless it is a non-empty array of objects.
    static std::optional<Result> parseTable(const QString &text);

Q_SIGNALS:
    void isExecutingChanged();
    void outputChanged();
    void executionTimeMsChanged();
    void snippetsChanged();
    // Columns, rows and hasTableData change together.
    void tableChanged();

private:
    void setExecuting(bool executing);
    void setExecutionTimeMs(double ms);
    void setTable(QStringList columns, QList<TableRowItem> rows, bool hasTableData);
    void loadSnippets();
    void persistSnippets();

    ConfigStore &m_config;
    BinaryManager &m_binaries;
    double m_runTimeoutSeconds = defaultRunTimeoutSeconds;
    bool m_isExecuting = false;
    QString m_output;
    double m_executionTimeMs = 0;
    QList<SnippetItem> m_snippets;
    QHash<QUuid, QString> m_drafts;
    QStringList m_parsedColumns;
    QList<TableRowItem> m_parsedRows;
    bool m_hasTableData = false;
};
