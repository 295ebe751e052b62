// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// Debian's own nginx and PHP-FPM 8.2 set-up, run beside the system's services as the yardstick
// for the generated configuration. The distribution's files are copied into a private prefix and
// only what must differ to run there is changed: the listen port, the pid, log, socket and
// temporary paths, the include folders, the worker user when running as root, and one server
// block for the site written the way Debian's default site suggests for PHP. Every tuning
// directive stays as shipped.
//
// Both programs are children of this object and end with it.
class StockStack
{
public:
    struct Options
    {
        QString prefix; // a private, empty folder
        QString nginxPath;
        QString phpFpmPath;
        QString documentRoot;
        QString hostName;
        quint16 port = 0;
    };

    explicit StockStack(Options options);
    ~StockStack();
    StockStack(const StockStack &) = delete;
    StockStack &operator=(const StockStack &) = delete;

    // Copies and adapts the distribution's files, then lets both programs check them. Throws
    // std::runtime_error naming the file when the distribution's text is not the expected one.
    void prepare();
    // Starts PHP-FPM, then nginx, and returns once the socket and the port answer. Throws
    // std::runtime_error with what the program left in its log.
    void start();
    // Ends both programs and waits for them; safe to call more than once.
    void stop();

    // One line per change made to a distribution file, "file: old -> new".
    const QStringList &changes() const { return m_changes; }

    // The files as the distribution ships them.
    static QStringList sourceFiles();

private:
    QString path(const QString &relative) const;
    QString adapt(const QString &name, const QString &text,
                  const QList<std::pair<QString, QString>> &edits);
    std::unique_ptr<QProcess> launch(const QString &program, const QStringList &arguments,
                                     const QString &outputFile) const;
    void stopProcess(std::unique_ptr<QProcess> &process);

    Options m_options;
    QStringList m_changes;
    std::unique_ptr<QProcess> m_phpFpm;
    std::unique_ptr<QProcess> m_nginx;
};
