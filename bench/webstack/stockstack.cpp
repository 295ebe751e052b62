// SPDX-License-Identifier: GPL-3.0-or-later
#include "stockstack.h"

#include "core/processrunner.h"
#include "webstack/nginxconfig.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>

#include <stdexcept>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Builds a runnable copy of the distribution's nginx and PHP-FPM set-up under a private prefix and
// controls the two processes. prepare reads the system files, passes three of them through adapt,
// which rewrites whole lines by pattern and logs each change, writes the results below the prefix
// and has both programs test them. start relies on those files: it launches PHP-FPM, waits for its
// socket, then launches nginx and waits for its port. stop ends them in the reverse order and also
// runs from the destructor, so a start that threw halfway leaves no process behind.
const QString nginxConf = QStringLiteral("/etc/nginx/nginx.conf");
const QString fastcgiParams = QStringLiteral("/etc/nginx/fastcgi_params");
// The PHP snippet includes fastcgi.conf, so it comes along.
const QString fastcgiConf = QStringLiteral("/etc/nginx/fastcgi.conf");
// The site block names this file by a relative path, which nginx resolves against the folder of
// its main configuration file; the copy therefore goes to conf/snippets.
const QString fastcgiSnippet = QStringLiteral("/etc/nginx/snippets/fastcgi-php.conf");
const QString fpmConf = QStringLiteral("/etc/php/8.2/fpm/php-fpm.conf");
const QString fpmPool = QStringLiteral("/etc/php/8.2/fpm/pool.d/www.conf");

// Debian's default site with its PHP lines enabled, as its comments describe.
constexpr auto siteTemplate = R"(server {
	listen 127.0.0.1:%1;

	root %2;

	# Add index.php to the list if you are using PHP
	index index.html index.htm index.nginx-debian.html index.php;

	server_name %3;

	location / {
		try_files $uri $uri/ =404;
	}

	location ~ \.php$ {
		include snippets/fastcgi-php.conf;
		fastcgi_pass "unix:%4";
	}
}
)";

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// An unreadable file ends the preparation with its path and the system's reason.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path + QStringLiteral(": ") + file.errorString());
    return QString::fromUtf8(file.readAll());
}

// Creates the parent folders first and replaces an existing file. The size is compared in UTF-8
// bytes, as write counts bytes and not characters.
void writeText(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(text.toUtf8()) != text.toUtf8().size())
        fail(path + QStringLiteral(": ") + file.errorString());
}

// The last part of a log, for failure messages. A log that cannot be opened gives an empty text
// and does not throw, so the failure being reported is not hidden by a second one.
QString tail(const QString &path, qint64 bytes = 2000)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (file.size() > bytes)
        file.seek(file.size() - bytes);
    return QString::fromUtf8(file.readAll()).trimmed();
}

// The effective user counts, as it decides whether the started programs can switch users.
bool isRoot()
{
    return ::geteuid() == 0;
}

QString iniQuoted(const QString &path)
{
    return u'"' + path + u'"';
}

} // namespace

StockStack::StockStack(Options options)
    : m_options(std::move(options))
{ }

// Covers the case where start threw after PHP-FPM was already running.
StockStack::~StockStack()
{
    stop();
}

QStringList StockStack::sourceFiles()
{
    return {nginxConf, fastcgiParams, fastcgiConf, fastcgiSnippet, fpmConf, fpmPool};
}

QString StockStack::path(const QString &relative) const
{
    return m_options.prefix + u'/' + relative;
}

// Applies each edit to every line it matches and gives back the new text. The pattern has to cover
// a line from start to end, so a commented-out directive stays as it is and "listen\s*=.*" does
// not touch "listen.owner = www-data". A pattern without a match throws: a directive left
// unchanged would let the copy use the system's own paths.
QString StockStack::adapt(const QString &name, const QString &text,
                          const QList<std::pair<QString, QString>> &edits)
{
    QStringList lines = text.split(u'\n');
    for (const auto &[pattern, replacement] : edits) {
        const QRegularExpression expression(u'^' + pattern + u'$');
        int matches = 0;
        for (QString &line : lines) {
            if (!expression.match(line).hasMatch())
                continue;
            // The indentation is taken from the old line, so replacements are written without it.
            qsizetype indent = 0;
            while (indent < line.size() && line.at(indent).isSpace())
                ++indent;
            const QString lead = line.left(indent);
            // Recorded before the line is overwritten, as the old text is needed; line breaks in
            // the replacement become blanks to keep one entry per line.
            m_changes << name + QStringLiteral(": ") + line.trimmed() + QStringLiteral(" -> ")
                    + QString(replacement).replace(u'\n', QStringLiteral(" "));
            // Further lines of a replacement go one tab deeper than the first. They stay inside
            // this one list entry, so later patterns do not see them as lines of their own.
            line = lead + QString(replacement).replace(u'\n', u'\n' + lead + u'\t');
            ++matches;
        }
        if (matches == 0)
            fail(name + QStringLiteral(" is not the file this was written for: no line matches ")
                 + pattern);
    }
    return lines.join(u'\n');
}

void StockStack::prepare()
{
    // Checked before anything is written, so a missing package is reported by the file it should
    // have brought.
    for (const QString &file : sourceFiles()) {
        if (!QFileInfo(file).isReadable())
            fail(file
                 + QStringLiteral(" is missing (nginx and php8.2-fpm from Debian are needed)"));
    }
    // The programs do not create the parent folders of their logs, sockets and temporary files, so
    // these have to exist before the checks below run.
    for (const QString &folder : {u"conf/conf.d"_s, u"conf/sites-enabled"_s, u"conf/snippets"_s,
                                  u"logs"_s, u"run"_s, u"tmp"_s, u"php/pool.d"_s}) {
        QDir().mkpath(path(folder));
    }

    QList<std::pair<QString, QString>> nginxEdits;
    // Without root nginx ignores the user directive with a warning, so that line can stay. As root
    // the workers would otherwise run as a user who may not enter the private folder.
    if (isRoot())
        nginxEdits.append({QStringLiteral("user\\s+\\S+;"), QStringLiteral("user root;")});
    const auto q = [](const QString &p) {
        return NginxConfig::quoted(p);
    };
    QString temps;
    // The shipped file sets none of these inside the http block, so nginx would fall back to its
    // built-in locations. All five are added right after the opening brace.
    for (const char *directive : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        const QString kind = QString::fromLatin1(directive);
        temps += u'\n' + kind + QStringLiteral("_temp_path ") + q(path(u"tmp/"_s + kind)) + u';';
    }
    // The patterns with a leading \s* are for directives that are indented within a block; pid and
    // http have to start at the first column.
    nginxEdits << std::pair {QStringLiteral("pid\\s+\\S+;"),
                             QStringLiteral("pid ") + q(path(u"run/nginx.pid"_s)) + u';'}
               << std::pair {QStringLiteral("\\s*error_log\\s+\\S+;"),
                             QStringLiteral("error_log ") + q(path(u"logs/error.log"_s)) + u';'}
               << std::pair {QStringLiteral("http\\s*\\{"), QStringLiteral("http {") + temps}
               << std::pair {QStringLiteral("\\s*access_log\\s+\\S+;"),
                             QStringLiteral("access_log ") + q(path(u"logs/access.log"_s)) + u';'}
               << std::pair {QStringLiteral("\\s*include\\s+/etc/nginx/conf\\.d/\\*\\.conf;"),
                             QStringLiteral("include ") + q(path(u"conf/conf.d/*.conf"_s)) + u';'}
               << std::pair {QStringLiteral("\\s*include\\s+/etc/nginx/sites-enabled/\\*;"),
                             QStringLiteral("include ") + q(path(u"conf/sites-enabled/*"_s))
                                 + u';'};
    // Throws before the first file is written when the distribution's text does not fit the edits.
    const QString nginxText = adapt(u"nginx.conf"_s, readText(nginxConf), nginxEdits);

    // What is still active must not write to the system's folders.
    static const QRegularExpression systemPath(u"(^|[\\s\"'])/(var|run)/"_s);
    // Text after a # is cut off first, as comments may name such paths. The test looks at every
    // active line, the rewritten ones included, so the prefix itself has to lie outside /var and
    // /run. Paths under /etc pass, as they are only read.
    for (const QString &line : nginxText.split(u'\n')) {
        const QString active = line.section(u'#', 0, 0);
        if (systemPath.match(active).hasMatch())
            fail(u"nginx.conf still names a system path: "_s + line.trimmed());
    }
    writeText(path(u"conf/nginx.conf"_s), nginxText);
    writeText(path(u"conf/fastcgi_params"_s), readText(fastcgiParams));
    writeText(path(u"conf/fastcgi.conf"_s), readText(fastcgiConf));
    writeText(path(u"conf/snippets/fastcgi-php.conf"_s), readText(fastcgiSnippet));
    // The four values are filled in by one arg call, so a percent sign in a path is not replaced
    // again. This is the only file in the private sites-enabled folder, so the system's sites are
    // not served.
    writeText(path(u"conf/sites-enabled/bench"_s),
              QString::fromUtf8(siteTemplate)
                  .arg(QString::number(m_options.port), q(m_options.documentRoot),
                       m_options.hostName, path(u"run/php8.2-fpm.sock"_s)));

    // The include line matters most: left alone, it would load the system's own pools and their
    // sockets into this instance.
    const QList<std::pair<QString, QString>> fpmEdits {
        {QStringLiteral("pid\\s*=.*"),
         QStringLiteral("pid = ") + iniQuoted(path(u"run/php8.2-fpm.pid"_s))},
        {QStringLiteral("error_log\\s*=.*"),
         QStringLiteral("error_log = ") + iniQuoted(path(u"logs/php8.2-fpm.log"_s))},
        {QStringLiteral("include\\s*=.*"),
         QStringLiteral("include = ") + iniQuoted(path(u"php/pool.d/*.conf"_s))},
    };
    writeText(path(u"php/php-fpm.conf"_s), adapt(u"php-fpm.conf"_s, readText(fpmConf), fpmEdits));

    // The same socket path is written to fastcgi_pass in the site block and awaited in start; the
    // three have to change together.
    QList<std::pair<QString, QString>> poolEdits {
        {QStringLiteral("listen\\s*=.*"),
         QStringLiteral("listen = ") + iniQuoted(path(u"run/php8.2-fpm.sock"_s))},
    };
    if (isRoot()) {
        // www-data could not read a private folder of root's.
        poolEdits << std::pair {QStringLiteral("user\\s*=.*"), QStringLiteral("user = root")}
                  << std::pair {QStringLiteral("group\\s*=.*"), QStringLiteral("group = root")};
    } else {
        // Without root php-fpm can neither switch users nor hand the socket to www-data.
        for (const char *key : {"user", "group", "listen\\.owner", "listen\\.group"}) {
            // A semicolon starts a comment in the pool file, so the directive is switched off in
            // its place. The key serves as pattern and as label, which is why "listen\.owner"
            // appears with its backslash in the written line.
            poolEdits << std::pair {QString::fromLatin1(key) + QStringLiteral("\\s*=.*"),
                                    QStringLiteral("; not root: ") + QString::fromLatin1(key)};
        }
    }
    writeText(path(u"php/pool.d/www.conf"_s), adapt(u"www.conf"_s, readText(fpmPool), poolEdits));

    // -e names the error log nginx opens before it has read the configuration; without it the
    // built-in system path would be tried. start passes the same prefix, log and configuration, so
    // the check covers what is later run.
    const QStringList nginxCheck {u"-t"_s,
                                  u"-p"_s,
                                  m_options.prefix + u'/',
                                  u"-e"_s,
                                  path(u"logs/error.log"_s),
                                  u"-c"_s,
                                  path(u"conf/nginx.conf"_s)};
    const ProcessResult nginxTest = ProcessRunner::run(m_options.nginxPath, nginxCheck, {}, {}, 30);
    if (nginxTest.exitCode != 0)
        fail(u"stock nginx -t failed: "_s + QString(nginxTest.stdErr + nginxTest.stdOut).trimmed());

    // php-fpm refuses a pool that runs as root unless -R is given, in the check as well as in
    // start.
    QStringList fpmCheck {u"--test"_s, u"--fpm-config"_s, path(u"php/php-fpm.conf"_s)};
    if (isRoot())
        fpmCheck << u"-R"_s;
    const ProcessResult fpmTest = ProcessRunner::run(m_options.phpFpmPath, fpmCheck, {}, {}, 30);
    if (fpmTest.exitCode != 0)
        fail(u"stock php-fpm --test failed: "_s
             + QString(fpmTest.stdErr + fpmTest.stdOut).trimmed());
}

// Starts a program with its output going to a file and returns it once it runs; the caller owns
// the process. The modifier runs in the child between fork and exec, where only simple system
// calls such as setsid are allowed. With a session of its own, the child does not get the
// terminal's Ctrl+C.
std::unique_ptr<QProcess> StockStack::launch(const QString &program, const QStringList &arguments,
                                             const QString &outputFile) const
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The stock pool reads the distribution's own ini folders, nothing inherited.
    environment.remove(u"PHP_INI_SCAN_DIR"_s);
    environment.remove(u"PHPRC"_s);
    process->setProcessEnvironment(environment);
    // The programs must not wait for or take input from the benchmark's terminal.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(outputFile);
    process->setStandardErrorFile(outputFile);
    // A group of its own: the benchmark stops it, also after an interrupt it caught.
    process->setChildProcessModifier([] { ::setsid(); });
    process->start();
    if (!process->waitForStarted(10000))
        fail(program + QStringLiteral(" did not start: ") + process->errorString());
    return process;
}

void StockStack::start()
{
    // Without --nodaemonize the started process would fork and exit, and the QProcess would no
    // longer stand for the running master.
    QStringList fpmArguments {u"--nodaemonize"_s, u"--fpm-config"_s, path(u"php/php-fpm.conf"_s)};
    if (isRoot())
        fpmArguments << u"-R"_s;
    m_phpFpm = launch(m_options.phpFpmPath, fpmArguments, path(u"logs/php-fpm.out"_s));
    const QString socket = path(u"run/php8.2-fpm.sock"_s);
    const QDeadlineTimer fpmDeadline(10000);
    // Both files have to be there before nginx is started. Files left over from an earlier run in
    // the same prefix would end this wait too early.
    while (!QFileInfo::exists(socket) || !QFileInfo::exists(path(u"run/php8.2-fpm.pid"_s))) {
        // waitForFinished also serves as the pause of 25 ms between two looks. It gives false for
        // a process that has already ended, so the state is asked first.
        if (m_phpFpm->state() == QProcess::NotRunning || m_phpFpm->waitForFinished(25)
            || fpmDeadline.hasExpired()) {
            fail(u"stock php-fpm did not come up: "_s + tail(path(u"logs/php8.2-fpm.log"_s)) + u' '
                 + tail(path(u"logs/php-fpm.out"_s)));
        }
    }

    // "daemon off;" keeps nginx a child of this object, as --nodaemonize does for PHP-FPM.
    m_nginx = launch(m_options.nginxPath,
                     {u"-p"_s, m_options.prefix + u'/', u"-e"_s, path(u"logs/error.log"_s), u"-c"_s,
                      path(u"conf/nginx.conf"_s), u"-g"_s, u"daemon off;"_s},
                     path(u"logs/nginx.out"_s));
    const QDeadlineTimer nginxDeadline(10000);
    for (;;) {
        // A new socket for each attempt, so a refused one leaves no state behind. Only the
        // connection is tested and no request is sent, so the port has to be free beforehand.
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), m_options.port);
        if (probe.waitForConnected(200))
            break;
        if (m_nginx->state() == QProcess::NotRunning || m_nginx->waitForFinished(25)
            || nginxDeadline.hasExpired()) {
            fail(u"stock nginx did not come up: "_s + tail(path(u"logs/error.log"_s)) + u' '
                 + tail(path(u"logs/nginx.out"_s)));
        }
    }
}

// Asks with SIGTERM first, so that the master can end its workers and remove its files; SIGKILL
// follows only after ten seconds. The pointer is empty afterwards, which makes a second call
// return at once.
void StockStack::stopProcess(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    process.reset();
}

void StockStack::stop()
{
    // nginx goes first, so it does not pass requests on to a pool that has already gone.
    stopProcess(m_nginx);
    stopProcess(m_phpFpm);
}
