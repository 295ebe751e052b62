// SPDX-License-Identifier: GPL-3.0-or-later
#include "sourcecode.h"

#include <QDirIterator>
#include <QFile>

using namespace Qt::StringLiterals;

namespace SourceCode {

QString codeOnly(const QString &text)
{
    QString code = text;
    const qsizetype size = code.size();
    qsizetype i = 0;
    const auto blank = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to && k < size; ++k) {
            if (code[k] != u'\n')
                code[k] = u' ';
        }
    };
    while (i < size) {
        const QChar c = text[i];
        const QChar next = i + 1 < size ? text[i + 1] : QChar();
        if (c == u'/' && next == u'/') {
            const qsizetype end = text.indexOf(u'\n', i);
            const qsizetype stop = end < 0 ? size : end;
            blank(i, stop);
            i = stop;
        } else if (c == u'/' && next == u'*') {
            const qsizetype end = text.indexOf(u"*/"_s, i + 2);
            const qsizetype stop = end < 0 ? size : end + 2;
            blank(i, stop);
            i = stop;
        } else if (c == u'R' && next == u'"' && (i == 0 || !text[i - 1].isLetterOrNumber())) {
            const qsizetype open = text.indexOf(u'(', i + 2);
            if (open < 0)
                break;
            // A raw string ends at its own delimiter, not at the next quote: R"x(a"b)x" ends at
            // )x". It is blanked with its quotes, while an ordinary literal keeps them.
            const QString delimiter = u')' + text.mid(i + 2, open - i - 2) + u'"';
            const qsizetype end = text.indexOf(delimiter, open);
            const qsizetype stop = end < 0 ? size : end + delimiter.size();
            blank(i, stop);
            i = stop;
        } else if (c == u'"' || (c == u'\'' && !(i > 0 && text[i - 1].isLetterOrNumber()))) {
            // A quote after a digit is a digit separator (1'000), not a character literal.
            qsizetype k = i + 1;
            // A backslash takes the next character with it, so \" does not end the literal. The
            // step of two may pass the end of the text, which blank() and the outer loop both
            // allow for. A line break ends an unclosed literal.
            while (k < size && text[k] != c && text[k] != u'\n')
                k += text[k] == u'\\' ? 2 : 1;
            blank(i + 1, k);
            i = k + 1;
        } else {
            ++i;
        }
    }
    return code;
}

// The bracket at `open` raises the depth to 1, and commas split at that depth alone: "(a, g(b,
// c))" gives "a" and "g(b, c)". An empty pair "()" gives one empty argument, not an empty list.
// Brackets and commas inside literals would count too, so pass text that has been through
// codeOnly().
QStringList argumentsAt(const QString &code, qsizetype open)
{
    QStringList arguments;
    int depth = 0;
    qsizetype start = open + 1;
    for (qsizetype i = open; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'(' || c == u'[' || c == u'{') {
            ++depth;
        } else if (c == u')' || c == u']' || c == u'}') {
            if (--depth == 0) {
                arguments.append(code.mid(start, i - start).trimmed());
                return arguments;
            }
        } else if (c == u',' && depth == 1) {
            arguments.append(code.mid(start, i - start).trimmed());
            start = i + 1;
        }
    }
    return {};
}

int lineAt(const QString &code, qsizetype offset)
{
    return int(code.left(offset).count(u'\n')) + 1;
}

QList<std::pair<QString, QString>> files(const QString &root)
{
    QList<std::pair<QString, QString>> found;
    QDirIterator it(root, {u"*.cpp"_s, u"*.h"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // The extra 1 drops the slash after the root: with "/src", "/src/core/a.cpp" becomes
        // "core/a.cpp", so `root` must come without a trailing slash. A file that cannot be opened
        // is left out.
        if (file.open(QIODevice::ReadOnly))
            found.append({path.mid(root.size() + 1), QString::fromUtf8(file.readAll())});
    }
    return found;
}

// The finder gets the text as it is in `sources`; one that must not see comments or literals calls
// codeOnly() itself.
QStringList places(const QList<std::pair<QString, QString>> &sources, const Finder &finder)
{
    QStringList found;
    for (const auto &[path, text] : sources) {
        for (const Finding &finding : finder(path, text))
            found.append(path + u':' + QString::number(finding.line) + u": " + finding.rule);
    }
    return found;
}

bool nonePrinted(const QStringList &places)
{
    for (const QString &line : places)
        qWarning("%s", qPrintable(line));
    return places.isEmpty();
}

} // namespace SourceCode
