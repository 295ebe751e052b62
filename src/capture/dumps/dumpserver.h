// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/connectionwatcher.h"
#include "capture/dumps/dumpentry.h"
#include "core/domainerror.h"
#include "core/socketserverstate.h"

#include <QList>
#include <QObject>
#include <QSet>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class ConfigStore;
class FileLogger;

// A failed start: the system's error number (or 1) and the text also kept in
// DumpServer::lastError.
class DumpServerError : public DomainError
{
public:
    DumpServerError(int code, const QString &message)
        : DomainError(QStringLiteral("DumpServer"), code, message)
    { }
};

// Receives debug dumps on 127.0.0.1, one payload per connection, as plain text
// or over HTTP, or one dump after another from Symfony's dump client on the
// connection it keeps, and keeps the newest entries in memory for the dumps
// console. Its starts, stops and the dumps it files (where they came from, not
// their content) are logged in dump-server.log in the logs folder.
// Main-thread confined; connections are served by a ConnectionWatcher, so
// clients that send slowly hold no thread and keep no one else waiting.
class DumpServer final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<DumpEntry> entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(QSet<DumpCategory> selectedCategories READ selectedCategories WRITE
                   setSelectedCategories NOTIFY selectedCategoriesChanged)
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    static constexpr int entryCap = 500;
    static constexpr int fallbackPort = 9912;
    static constexpr int lowestDerivedPort = 1027;
    // Room for a burst of clients connecting at the same moment: a full
    // queue drops the connection request and costs the client a one-second
    // retry.
    static constexpr int listenBacklog = 128;
    static constexpr qsizetype receiveSize = 262'144;
    static constexpr std::chrono::milliseconds defaultReceiveTimeout {2000};
    // An HTTP head must arrive within this time of the connection being taken,
    // the whole request, head and body, within the request deadline; a client
    // that trickles is cut off.
    static constexpr std::chrono::milliseconds defaultHeadDeadline {5000};
    static constexpr std::chrono::milliseconds defaultRequestDeadline {10'000};

    explicit DumpServer(ConfigStore &store, QObject *parent = nullptr);
    ~DumpServer() override;
    static DumpServer &shared();

    const QList<DumpEntry> &entries() const { return m_entries; }
    QSet<DumpCategory> selectedCategories() const { return m_selectedCategories; }
    void setSelectedCategories(const QSet<DumpCategory> &categories);
    bool isListening() const { return m_isListening; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }

    // The mail port plus one when that is 1027 or more, else 9912; read
    // afresh from the settings at every call.
    qint64 port() const;
    static qint64 portForMailPort(qint64 mailPort);

    // Opens the listener; nothing when it is already running. Throws
    // DumpServerError.
    void start();
    // Closes the listener; connections in progress still finish. Never fails.
    void stop();

    // A dump that arrived: its category and where it came from go to the log, then append().
    void receive(const DumpEntry &entry);
    // Puts the entry first and keeps the newest 500.
    void append(const DumpEntry &entry);
    void enforceRetention();
    // Empties the list (the console's Clear action).
    void clear();
    // Entries whose category is selected, newest first.
    QList<DumpEntry> filteredEntries() const;

    // How long a connection may stay silent before what it sent is taken as
    // the whole payload. Tests shorten it.
    void setReceiveTimeout(std::chrono::milliseconds timeout) { m_receiveTimeout = timeout; }
    void setHeadDeadline(std::chrono::milliseconds deadline) { m_headDeadline = deadline; }
    void setRequestDeadline(std::chrono::milliseconds deadline) { m_requestDeadline = deadline; }
    // Connections held open at once; one more is closed at once. Follows the
    // descriptor limit unless set; applies to later starts.
    int maxConnections() const { return m_maxConnections; }
    void setMaxConnections(int count) { m_maxConnections = count; }

Q_SIGNALS:
    void entriesChanged();
    void selectedCategoriesChanged();
    void isListeningChanged();
    void lastErrorChanged();

private:
    void setListening(bool listening);
    void setLastError(const std::optional<QString> &error);
    void setEntries(QList<DumpEntry> entries);
    [[noreturn]] void failStart(const DumpServerError &error);
    void writeLog(const QString &line);

    ConfigStore &m_store;
    QList<DumpEntry> m_entries;
    QSet<DumpCategory> m_selectedCategories;
    bool m_isListening = false;
    std::optional<QString> m_lastError;
    SocketServerState m_lifecycle;
    // The start whose accept loop may still report its end.
    quint64 m_listenerGeneration = 0;
    // Read for every new connection, on the listener's thread.
    std::atomic<std::chrono::milliseconds> m_receiveTimeout {defaultReceiveTimeout};
    std::atomic<std::chrono::milliseconds> m_headDeadline {defaultHeadDeadline};
    std::atomic<std::chrono::milliseconds> m_requestDeadline {defaultRequestDeadline};
    int m_maxConnections;
    // The listener of each start; earlier ones wind down on their own.
    std::vector<std::unique_ptr<ConnectionWatcher>> m_listeners;
    // Made at the first line.
    std::unique_ptr<FileLogger> m_log;
};
