// SPDX-License-Identifier: GPL-3.0-or-later
// Switches, check boxes, tabs and segments act on their state, never on a click: an assistive
// tool's toggle (a screen reader's, voice control's) and a setChecked() change the state and send
// no click, so a control wired to clicked() would show the new state and apply nothing. Refused
// anywhere in the sources:
//   - clicked() of a check box, a radio button or the databases' switch, which are checkable
//     by nature;
//   - idClicked() or buttonClicked() of a button group, whose buttons are checkable;
//   - clicked() of a button the same file makes checkable.
#include "sourcecode.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace SourceCode;

namespace {

using SourceCode::Finding;

QList<Finding> findingsIn(const QString &text)
{
    const QString code = codeOnly(text);
    QList<Finding> findings;
    // What the file makes checkable, by the expression it calls setCheckable(true) on.
    QSet<QString> checkable;
    static const QRegularExpression madeCheckable(
        uR"(([\w.>\-\[\]]+?)\s*(->|\.)\s*setCheckable\s*\(\s*true\s*\))"_s);
    for (auto it = madeCheckable.globalMatch(code); it.hasNext();)
        checkable.insert(it.next().captured(1));

    static const QRegularExpression call(uR"(\bconnect\s*\()"_s);
    static const QRegularExpression checkableClick(
        uR"(^&\s*(QCheckBox|QRadioButton|DbSwitch)\s*::\s*clicked$)"_s);
    static const QRegularExpression groupClick(
        uR"(^&\s*QButtonGroup\s*::\s*(idClicked|buttonClicked)$)"_s);
    static const QRegularExpression buttonClick(
        uR"(^&\s*(QAbstractButton|QPushButton|QToolButton)\s*::\s*clicked$)"_s);
    for (auto it = call.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QStringList arguments = argumentsAt(code, match.capturedEnd() - 1);
        if (arguments.size() < 2)
            continue;
        const QString sender = arguments.at(0).simplified();
        const QString signal = arguments.at(1).simplified();
        const int line = lineAt(code, match.capturedStart());
        if (checkableClick.match(signal).hasMatch())
            findings.append({line, u"clicked() of a checkable control"_s});
        else if (groupClick.match(signal).hasMatch())
            findings.append({line, u"a click of a button group"_s});
        else if (buttonClick.match(signal).hasMatch() && checkable.contains(sender))
            findings.append({line, u"clicked() of a button made checkable"_s});
    }
    return findings;
}

} // namespace

class TstSwitchWiring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachShapeIsFound_data();
    void eachShapeIsFound();
    void theSourcesHaveNone();
};

void TstSwitchWiring::eachShapeIsFound_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused");

    QTest::newRow("a check box's click")
        << u"connect(m_secure, &QCheckBox::clicked, this, &View::toggleSecure);"_s << true;
    QTest::newRow("a check box's click into a lambda, over lines")
        << u"connect(toggle,\n    &QCheckBox::clicked, this, [this](bool on) { apply(on); });"_s
        << true;
    QTest::newRow("the databases' switch") << u"connect(s, &DbSwitch::clicked, this, f);"_s << true;
    QTest::newRow("a group's click")
        << u"connect(m_tabs, &QButtonGroup::idClicked, this, &P::choose);"_s << true;
    QTest::newRow("a button made checkable")
        << u"button->setCheckable(true);\nconnect(button, &QPushButton::clicked, this, f);"_s
        << true;
    QTest::newRow("a member made checkable")
        << u"m_mode->setCheckable(true);\nconnect(m_mode, &QAbstractButton::clicked, this, f);"_s
        << true;

    QTest::newRow("a check box's state")
        << u"connect(m_secure, &QCheckBox::toggled, this, &View::toggleSecure);"_s << false;
    QTest::newRow("a group's state")
        << u"connect(m_tabs, &QButtonGroup::idToggled, this, &P::choose);"_s << false;
    QTest::newRow("a plain button beside a checkable one")
        << u"mode->setCheckable(true);\nconnect(run, &QPushButton::clicked, this, f);"_s << false;
    QTest::newRow("comments and strings are no code")
        << u"// connect(a, &QCheckBox::clicked, this, f);\n"
           u"const char *t = \"connect(a, &QCheckBox::clicked, this, f)\";"_s
        << false;
}

void TstSwitchWiring::eachShapeIsFound()
{
    QFETCH(QString, text);
    QFETCH(bool, refused);
    QCOMPARE(!findingsIn(text).isEmpty(), refused);
}

void TstSwitchWiring::theSourcesHaveNone()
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

QTEST_GUILESS_MAIN(TstSwitchWiring)
#include "tst_switchwiring.moc"
