// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <memory>

class LiveLog;

// The process-wide debug log. log() is cheap and callable from any thread: it
// formats the line and queues it; a writer thread appends it to standard output
// and to both log files (rotating above 10 MiB, two old copies kept), and the
// main thread mirrors queued lines into the live log in batches.
class FileLogger final
{
public:
    struct Options
    {
        QString primaryFile;   // <config>/calvora_debug.log
        QString secondaryFile; // the user's logs folder, or <logs> in test mode
        LiveLog *liveLog = nullptr; // mirror target; none disables mirroring
        bool writeStandardOutput = true;
        qint64 maxLogFileSize = 10 * 1024 * 1024;
        int maxBackupCount = 2;
    };

    explicit FileLogger(Options options);
    ~FileLogger();
    FileLogger(const FileLogger &) = delete;
    FileLogger &operator=(const FileLogger &) = delete;

    static FileLogger &shared();

    // Control characters in the message are written escaped (see printable()).
    void log(const QString &message);
    // The same, without the copy on standard output: for the command line, whose standard
    // output belongs to the command.
    void logToFiles(const QString &message);

    // From now on every line goes to the files only, as with logToFiles(): for a command whose
    // standard output must hold nothing but its report (machine-readable output).
    void leaveStandardOutputToCommand();

    // Blocks until every line queued so far is in the files (tests, shutdown).
    void flush();

    QString logFilePath() const;
    QString logFileLogsPath() const;

    // Opens the log in the desktop's default viewer for it.
    void openLogFile() const;

    // "[yyyy-MM-dd HH:mm:ss.SSS]" of the current local time, without brackets.
    static QString timestamp();

    // The text with every control character written out: line feed, carriage return and tab as
    // \n, \r and \t, any other C0 or C1 control as \x and two hexadecimal digits (an escape as
    // \x1b), and the bidirectional controls U+202A to U+202E and U+2066 to U+2069 as \u and four
    // (\u202e). Every text that repeats what a user or a file gave goes through it before it
    // reaches a terminal or a log.
    static QString printable(const QString &text);

private:
    void append(const QString &text, bool echo);

    class Private;
    std::unique_ptr<Private> d;
};

// Shorthand used across the code base.
inline void logDebug(const QString &message)
{
    FileLogger::shared().log(message);
}
