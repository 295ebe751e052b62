// SPDX-License-Identifier: GPL-3.0-or-later
// The shapes of code that run a callback after what it touches has gone, refused anywhere in the
// sources. Each is a call whose later run nothing ties to the life of what it uses:
//   - QCoro's signal awaiter (qCoro(object, &X::signal[, timeout])): its queued call captures the
//     awaiter, so a signal emitted twice before the first delivery runs the second on the freed
//     coroutine frame. SignalWait (src/core/signalwait.h) is the one signal wait.
//   - connect() of a lambda without a context object, and QTimer::singleShot() of one, capturing
//     the object or a reference: nothing disconnects it when what it captured goes. The same
//     with the application as the context, which outlives every window and manager.
//   - a lambda coroutine with captures: they live in the lambda, not in the coroutine's frame,
//     and dangle at the first suspension once the lambda (or the std::function holding it) goes.
// The scan reads the text with comments and string literals blanked; a call is taken apart by
// its top-level arguments.
#include "sourcecode.h"

#include <QRegularExpression>
#include <QtTest>

using namespace Qt::StringLiterals;
using SourceCode::argumentsAt;
using SourceCode::codeOnly;
using SourceCode::lineAt;

namespace {

// The capture list of a lambda argument ("[a, &b] (...) {...}"), or nothing when the argument
// is no lambda.
std::optional<QString> capturesOf(const QString &argument)
{
    if (!argument.startsWith(u'['))
        return std::nullopt;
    const qsizetype close = argument.indexOf(u']');
    if (close < 0)
        return std::nullopt;
    return argument.mid(1, close - 1);
}

// Whether the captures hold the object itself or anything by reference: `this`, a default
// capture, or a name captured by reference. What is captured by value (a weak or guarded
// pointer, a copy) owns or checks its own life.
bool capturesByReference(const QString &captures)
{
    for (QString capture : captures.split(u',')) {
        capture = capture.simplified();
        if (capture == u"this"_s || capture == u"&"_s || capture == u"="_s
            || capture.startsWith(u'&'))
            return true;
    }
    return false;
}

bool isApplication(const QString &context)
{
    static const QRegularExpression application(
        uR"(^(qApp|Q(Core|Gui)?Application::instance\(\s*\)|QCoreApplication::instance\(\s*\)|app|&app)$)"_s);
    return application.match(context.simplified()).hasMatch();
}

using SourceCode::Finding;

// Every place in `text` that has one of the refused shapes.
QList<Finding> findingsIn(const QString &text)
{
    const QString code = codeOnly(text);
    QList<Finding> findings;
    static const QRegularExpression signalInclude(uR"(#\s*include\s*<QCoroSignal>)"_s);
    for (auto it = signalInclude.globalMatch(code); it.hasNext();)
        findings.append({lineAt(code, it.next().capturedStart()), u"QCoro's signal awaiter"_s});

    static const QRegularExpression call(uR"(\b(qCoro|connect|singleShot)\s*\()"_s);
    for (auto it = call.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1);
        const QStringList arguments = argumentsAt(code, match.capturedEnd() - 1);
        const int line = lineAt(code, match.capturedStart());
        if (name == u"qCoro"_s) {
            if (arguments.size() >= 2)
                findings.append({line, u"QCoro's signal awaiter"_s});
            continue;
        }
        // connect(sender, signal, functor) or connect(sender, signal, context, functor[, type]);
        // singleShot(interval, functor) or singleShot(interval, context or timer type, functor).
        const qsizetype lambdaAt = name == u"connect"_s ? 2 : 1;
        if (arguments.size() <= lambdaAt)
            continue;
        if (const auto captures = capturesOf(arguments.at(lambdaAt))) {
            if (capturesByReference(*captures))
                findings.append({line, name + u" of a lambda without a context object"_s});
            continue;
        }
        if (arguments.size() <= lambdaAt + 1)
            continue;
        const QString context = arguments.at(lambdaAt);
        const auto captures = capturesOf(arguments.at(lambdaAt + 1));
        if (!captures || !capturesByReference(*captures))
            continue;
        if (context.startsWith(u"Qt::"_s))
            findings.append({line, name + u" of a lambda without a context object"_s});
        else if (isApplication(context))
            findings.append({line, name + u" of a lambda held by the application"_s});
    }

    static const QRegularExpression coroutineLambda(
        uR"(\[([^\[\]]*)\]\s*(\([^()]*\))?\s*(mutable\s*)?(noexcept\s*)?->\s*(QCoro::)?Task\s*<)"_s);
    for (auto it = coroutineLambda.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // An index or an attribute ([[nodiscard]]) is no lambda: a lambda follows no name.
        const qsizetype before = match.capturedStart() - 1;
        if (before >= 0 && (code[before].isLetterOrNumber() || code[before] == u'_'))
            continue;
        if (!match.captured(1).trimmed().isEmpty())
            findings.append({lineAt(code, match.capturedStart()),
                             u"a lambda coroutine with captures"_s});
    }
    return findings;
}

} // namespace

class TstLifetimeRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachShapeIsFound_data();
    void eachShapeIsFound();
    void theSourcesHaveNone();
};

void TstLifetimeRules::eachShapeIsFound_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused");

    QTest::newRow("a signal wait of QCoro's")
        << u"co_await qCoro(this, &SiteManager::scanPublished);"_s << true;
    QTest::newRow("the same with a time-out, over lines")
        << u"const bool ready = co_await qCoro(\n    manager.get(),\n    &Db::stateChanged, 500ms);"_s
        << true;
    QTest::newRow("QCoro's signal header") << u"#include <QCoroSignal>\n"_s << true;
    QTest::newRow("QCoro's wrapper of one object") << u"co_await qCoro(process).waitForFinished();"_s
                                                    << false;
    QTest::newRow("the one signal wait")
        << u"co_await SignalWait(reply, &QNetworkReply::finished);"_s << false;

    QTest::newRow("a context-less connect of this")
        << u"connect(m_button, &QPushButton::clicked, [this] { apply(); });"_s << true;
    QTest::newRow("a context-less connect by reference, over lines")
        << u"QObject::connect(\n  watcher,\n  &W::finished,\n  [&, name](int code) {\n done(code); });"_s
        << true;
    QTest::newRow("a context-less connect of a named reference")
        << u"connect(t, &QTimer::timeout, [&state] { ++state; });"_s << true;
    QTest::newRow("a connect held by the application")
        << u"connect(qApp, &QCoreApplication::aboutToQuit, qApp, [this] { stop(); });"_s << true;
    QTest::newRow("a connect with its context")
        << u"connect(m_button, &QPushButton::clicked, this, [this] { apply(); });"_s << false;
    QTest::newRow("a context-less connect of copies")
        << u"connect(o, &QObject::destroyed, [weak] { finish(weak); });"_s << false;
    QTest::newRow("a connect of a member function")
        << u"connect(a, &A::changed, this, &B::refresh);"_s << false;

    QTest::newRow("a context-less single shot of this")
        << u"QTimer::singleShot(0, [this] { m_view->show(); });"_s << true;
    QTest::newRow("a context-less single shot with a timer type")
        << u"QTimer::singleShot(10, Qt::PreciseTimer, [=] { tick(); });"_s << true;
    QTest::newRow("a single shot with its context")
        << u"QTimer::singleShot(0, this, [this] { m_view->show(); });"_s << false;
    QTest::newRow("a single shot of a weak state")
        << u"QTimer::singleShot(m_timeout, [weak] { finish(weak, false); });"_s << false;

    QTest::newRow("a lambda coroutine capturing")
        << u"fix.action = [self, site]() -> QCoro::Task<bool> { co_return co_await self->repair(site); };"_s
        << true;
    QTest::newRow("a mutable lambda coroutine capturing this")
        << u"auto run = [this](int n) mutable -> QCoro::Task<void> { co_await step(n); };"_s << true;
    QTest::newRow("a lambda coroutine without captures")
        << u"auto run = [](QPointer<X> self) -> QCoro::Task<void> { co_return; };"_s << false;
    QTest::newRow("a lambda returning a coroutine function's task")
        << u"fix.action = [self, site] { return repair(self, site); };"_s << false;

    QTest::newRow("comments and strings are no code")
        << u"// co_await qCoro(this, &X::changed);\n/* connect(a, &A::s, [this] {}); */\n"
           u"const char *text = \"QTimer::singleShot(0, [this] {})\";"_s
        << false;
}

void TstLifetimeRules::eachShapeIsFound()
{
    QFETCH(QString, text);
    QFETCH(bool, refused);
    const QList<Finding> findings = findingsIn(text);
    QCOMPARE(!findings.isEmpty(), refused);
}

void TstLifetimeRules::theSourcesHaveNone()
{
    const QString root = QStringLiteral(CALVORA_SOURCE_ROOT);
    QVERIFY2(QFileInfo(root).isDir(), qPrintable(root));
    const QList<std::pair<QString, QString>> files = SourceCode::files(root);
    QVERIFY2(files.size() > 100, qPrintable(QString::number(files.size())));
    const QStringList places = SourceCode::places(
        files, [](const QString &, const QString &text) { return findingsIn(text); });
    QVERIFY2(SourceCode::nonePrinted(places),
             qPrintable(u"%1 places, listed above"_s.arg(places.size())));
}

QTEST_GUILESS_MAIN(TstLifetimeRules)
#include "tst_lifetimerules.moc"
