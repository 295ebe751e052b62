// SPDX-License-Identifier: GPL-3.0-or-later
// What a Tinker run sends to PHP and how its output is read back: code preparation, the two
// script texts, the merge of the streams, the table parse and the row order.
#include "tools/tinkermanager.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QVarLengthArray>
#include <QVariant>

#include <algorithm>
#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Compared with the start of the lower-cased statement, so entries must be lower case. The blank
// or parenthesis after a keyword keeps longer names out: `format($x)` does not match "for " or
// "for(", and is still treated as an expression.
const QStringList statementPrefixes {
    u"return "_s,   u"echo "_s,  u"print "_s,  u"var_dump"_s, u"dump("_s,    u"dd("_s,
    u"if "_s,       u"if("_s,    u"for "_s,    u"for("_s,     u"foreach "_s, u"foreach("_s,
    u"while "_s,    u"while("_s, u"switch "_s, u"switch("_s,  u"try "_s,     u"throw "_s,
    u"function "_s, u"class "_s, u"use "_s,    u"include "_s, u"require "_s,
};

QString escapedForSingleQuotes(QString text)
{
    // Backslashes go first. In the other order the backslash put before a quote would itself be
    // doubled, and the quote would end the PHP string early. `it's` becomes `it\'s`.
    text.replace(u'\\', u"\\\\"_s);
    text.replace(u'\'', u"\\'"_s);
    return text;
}

// Line breaks only: other blanks at the ends of standard output belong to the text.
QString withoutLineBreaksAtEnds(const QString &text)
{
    // The two ends close in on the text: "\r\n  a \n" gives "  a ". For text of line breaks alone,
    // begin reaches end and the result is empty.
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto isBreak = [](QChar c) {
        return c == u'\n' || c == u'\r';
    };
    while (begin < end && isBreak(text.at(begin)))
        ++begin;
    while (end > begin && isBreak(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// A cell as a number: the whole text in the C locale's decimal notation, nothing around it.
std::optional<double> numberIn(const QString &text)
{
    // Longer text is left to the text order, as is an empty cell.
    if (text.isEmpty() || text.size() > 64)
        return std::nullopt;
    QByteArray bytes = text.toLatin1();
    // Characters outside Latin-1 do not survive the conversion, so a changed text means the cell
    // cannot be a plain number.
    if (QString::fromLatin1(bytes) != text)
        return std::nullopt;
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    // std::from_chars does not take a leading plus sign, so it is stepped over: "+5" reads as 5.
    if (*begin == '+')
        ++begin;
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // Parsing must use up the whole cell: "12 kg" stops after "12" and is refused. A value beyond
    // the range of double, such as "1e999", reports an error and is refused too.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// File-manager order: case-insensitive, digit runs by value. The C locale compares code points
// only, so a system without a locale gets English rules instead.
QCollator fileNameCollator()
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    // With numeric mode "file2" comes before "file10"; character by character it would come after.
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

QString numberText(const QJsonValue &value)
{
    // Integers are taken as 64-bit values first, because a double cannot hold each one above 2^53:
    // 9007199254740993 would show as 9007199254740992.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return QString::number(variant.toLongLong());
    const double number = value.toDouble();
    // A double without a fraction is written in plain digits, so 1000000.0 shows as "1000000" and
    // not as "1e+06". The bound keeps the cast within qint64, and the finite test has to come
    // before it.
    if (std::isfinite(number) && number == std::trunc(number) && std::abs(number) < 1e15)
        return QString::number(qint64(number));
    // The shortest digits that read back as the same double: 0.1 stays "0.1".
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

// The keys of the objects directly inside the top-level array, in the order the text first
// names them. The decoded objects keep their keys sorted, and a table reads better in the order
// the snippet built its records (id first, not alphabetical).
QStringList keysInTextOrder(const QByteArray &json)
{
    // A single pass over the text, with a stack of the open brackets. parseTable calls this only
    // after the same bytes have parsed as JSON, so strings are closed and brackets match.
    QStringList keys;
    QSet<QString> seen;
    QVarLengthArray<char, 32> open;
    // True while the next string in an object would be a key and not a value.
    bool expectKey = false;
    const qsizetype size = json.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = json.at(i);
        if (c == '"') {
            // A string is passed over as a whole, so that brackets and commas inside it do not
            // count. The flag makes the character after a backslash part of the string, as in
            // "a\"b".
            qsizetype end = i + 1;
            bool escaped = false;
            for (; end < size; ++end) {
                if (escaped)
                    escaped = false;
                else if (json.at(end) == '\\')
                    escaped = true;
                else if (json.at(end) == '"')
                    break;
            }
            // Exactly one array and one object are open inside a record itself.
            // `[{"id":1,"tags":{"x":2}}]` gives id and tags; at x three brackets are open, so it
            // is left out.
            if (expectKey && open.size() == 2 && open.at(0) == '[' && open.at(1) == '{') {
                const QByteArray literal = json.mid(i, end - i + 1);
                const QString key = literal.contains('\\')
                    ? QJsonDocument::fromJson('[' + literal + ']').array().at(0).toString()
                    : QString::fromUtf8(literal.mid(1, literal.size() - 2));
                // Later records can add columns, which go to the end: records with the keys a,
                // then b and a, give a, b.
                if (!seen.contains(key)) {
                    seen.insert(key);
                    keys.append(key);
                }
            }
            // The string that follows a key is its value, so no key is expected until a comma in
            // the object.
            expectKey = false;
            // Lands on the closing quote; the loop's own step then moves past it.
            i = end;
            continue;
        }
        switch (c) {
        case '{':
            open.append(c);
            expectKey = true;
            break;
        case '[':
            open.append(c);
            break;
        case '}':
        case ']':
            if (!open.isEmpty())
                open.removeLast();
            break;
        case ',':
            // After a comma a key follows only in an object; in an array the next string is an
            // element.
            expectKey = !open.isEmpty() && open.last() == '{';
            break;
        default:
            break;
        }
    }
    return keys;
}

// PHP names a place in evaluated code after the script that evaluated it: "<script>(24) :
// eval()'d code", with the line after a colon (the script's own handler: " in <file>:<line>")
// or after " on line " (PHP's warnings). The user typed the code, not the script, which is gone
// after the run: the file reads "your code", the line stays where PHP puts it. A place in the
// script itself (a stack trace's frame) is only "tinker".
QString withPlacesInTheCode(QString text, const QString &scriptPath)
{
    // An empty path has to stop here, since replacing empty text would put "tinker" between the
    // characters.
    if (scriptPath.isEmpty() || !text.contains(scriptPath))
        return text;
    // The longer form is replaced before the bare path. The other way round the path would be gone
    // and this pattern would match nothing. "in /a/t.php(24) : eval()'d code:3" becomes "in your
    // code:3". The path is escaped because its dots would otherwise match any character.
    const QString place
        = QRegularExpression::escape(scriptPath) + uR"(\(\d+\) : eval\(\)'d code)"_s;
    text.replace(QRegularExpression(place), u"your code"_s);
    text.replace(scriptPath, u"tinker"_s);
    return text;
}

} // namespace

QString TinkerManager::prepareCode(const QString &code)
{
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty())
        return trimmed;
    const QString statement = trimmed.endsWith(u';') ? trimmed.chopped(1).trimmed() : trimmed;
    const bool multiStatement = statement.contains(u';') || statement.contains(u'\n');
    // The lookahead separates assignment from comparison: `$a = 1` matches, `$a == 1` does not and
    // gets a `return` below. Compiled once and kept for later calls.
    static const QRegularExpression assignment(u"^\\s*\\$[A-Za-z_][A-Za-z0-9_]*\\s*=(?!=)"_s);
    const bool isAssignment = assignment.match(statement).hasMatch();
    // Several statements stay as typed, since a `return` put in front would end the run after the
    // first one. Their value is shown only if the code returns it itself.
    if (multiStatement)
        return trimmed;
    // One statement as typed still needs its end: without it PHP reads the end of the input
    // where the `;` should be. After a block it is an empty statement, which PHP accepts.
    const QString ended = statement + u';';
    if (isAssignment)
        return ended;
    // PHP keywords ignore case, so `RETURN 1` has to match as well. Only the test uses the
    // lower-cased copy; the code keeps its spelling.
    const QString lower = statement.toLower();
    for (const QString &prefix : statementPrefixes) {
        if (lower.startsWith(prefix))
            return ended;
    }
    // eval yields null without a `return`, and the script shows no result for null.
    // `User::count()` becomes `return User::count();`.
    return u"return "_s + statement + u';';
}

QString TinkerManager::scriptText(Variant variant, const QString &sitePath,
                                  const QString &base64Code)
{
    QStringList lines {u"<?php"_s};
    // In a plain site no object is converted: with this condition false, an array still becomes
    // JSON and other values go to var_dump.
    QString tableCondition = u"false"_s;
    QString tableConversion = u"$result"_s;
    if (variant == Variant::laravel) {
        // The order matters: the autoloader makes the classes known, the bootstrap file builds the
        // application, and the kernel's bootstrap loads configuration and facades before the
        // snippet runs. A missing file is reported on standard error with "Error:" in front, which
        // processResult then does not add again.
        lines << u"    if (!defined('LARAVEL_START')) {"_s
              << u"        define('LARAVEL_START', microtime(true));"_s << u"    }"_s
              << u"    $basePath = '"_s + escapedForSingleQuotes(sitePath) + u"';"_s
              << u"    $autoload = $basePath . '/vendor/autoload.php';"_s
              << u"    $bootstrapApp = $basePath . '/bootstrap/app.php';"_s
              << u"    if (!file_exists($autoload)) {"_s
              << u"        fwrite(STDERR, 'Error: vendor/autoload.php not found at ' . $autoload . "
                 "'. Please run \"composer install\".');"_s
              << u"        exit(1);"_s << u"    }"_s << u"    require $autoload;"_s
              << u"    if (!file_exists($bootstrapApp)) {"_s
              << u"        fwrite(STDERR, 'Error: bootstrap/app.php not found at ' . $bootstrapApp "
                 ". '.');"_s
              << u"        exit(1);"_s << u"    }"_s << u"    $app = require_once $bootstrapApp;"_s
              << u"    $kernel = $app->make(Illuminate\\Contracts\\Console\\Kernel::class);"_s
              << u"    $kernel->bootstrap();"_s;
        // Plain arrays are not listed, as the script tests for them separately. A single model
        // normally becomes a JSON object and not a list, so parseTable makes no table of it and
        // its JSON is shown as text.
        tableCondition = u"($result instanceof \\Illuminate\\Support\\Collection || $result "
                         "instanceof \\Illuminate\\Database\\Eloquent\\Collection || $result "
                         "instanceof \\Illuminate\\Database\\Eloquent\\Model || $result instanceof "
                         "\\Illuminate\\Contracts\\Support\\Arrayable)"_s;
        tableConversion = u"$result->toArray()"_s;
    } else {
        // The path is relative, so it is looked up from the folder the run starts in. Without an
        // autoloader the snippet runs on bare PHP.
        lines << u"    if (file_exists('vendor/autoload.php')) {"_s
              << u"        require_once 'vendor/autoload.php';"_s << u"    }"_s;
    }
    // Base64 contains no quote or backslash, so the code needs no escaping here. What the snippet
    // prints is buffered and written before the marker, and also when it throws, so output up to
    // the error is kept. The marker text must equal jsonMarker; it stands in double quotes so that
    // PHP turns its \n into a line break. eval shares the script's variables, so a snippet sees
    // names such as $app.
    lines << u"$__calvora_code = base64_decode('"_s + base64Code + u"', true);"_s
          << u"ob_start();"_s << u"try {"_s << u"    $result = eval($__calvora_code);"_s
          << u"    $captured = ob_get_clean();"_s
          << u"    if ($captured !== '') { echo $captured; }"_s << u"    if ($result !== null) {"_s
          << u"        if ("_s + tableCondition + u") {"_s
          << u"            echo \"CALVORA_JSON_DATA\\n\" . json_encode("_s + tableConversion
            + u", JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES);"_s
          << u"        } elseif (is_array($result)) {"_s
          << u"            echo \"CALVORA_JSON_DATA\\n\" . json_encode($result, JSON_PRETTY_PRINT "
             "| JSON_UNESCAPED_SLASHES);"_s
          << u"        } else {"_s << u"            var_dump($result);"_s << u"        }"_s
          << u"    }"_s << u"} catch (Throwable $e) {"_s << u"    $captured = ob_get_clean();"_s
          << u"    if ($captured !== '') { echo $captured; }"_s
          << u"    fwrite(STDERR, 'Error: ' . $e->getMessage() . ' in ' . $e->getFile() . ':' . "
             "$e->getLine());"_s
          << u"    exit(1);"_s << u"}"_s;
    return lines.join(u'\n');
}

TinkerManager::Result TinkerManager::processResult(const QString &stdOut, const QString &stdErr,
                                                   int exitStatus, const QString &scriptPath)
{
    const QString printed = withoutLineBreaksAtEnds(stdOut);
    const QString errors = stdErr.trimmed();
    QString merged = printed;
    // The exit status is mentioned only when standard error is blank: the script's handler exits
    // with 1 after writing its message, and the number would add nothing.
    if (!errors.isEmpty()) {
        if (!merged.isEmpty())
            merged += u'\n';
        // Text that already starts with "Error:" stays as it is; "Warning: x" becomes "Error:
        // Warning: x".
        merged += errors.startsWith(u"Error:"_s) ? errors : u"Error: "_s + errors;
    } else if (exitStatus != 0) {
        if (!merged.isEmpty())
            merged += u'\n';
        merged
            += u"Execution Failed: PHP exited with status "_s + QString::number(exitStatus) + u'.';
    }
    // Parsed before anything is appended, because an error line after the JSON would make it
    // invalid. Without a table the empty Result leaves hasTableData false.
    Result result = parseTable(printed).value_or(Result {});
    // Places are renamed in the shown text only; the table's cells keep what the snippet returned.
    result.output = outputText(withPlacesInTheCode(merged, scriptPath));
    return result;
}

QString TinkerManager::outputText(const QString &merged)
{
    if (!merged.contains(jsonMarker))
        return merged;
    // Only the first marker is dropped. Later ones are put back by the join, as they belong to the
    // returned data.
    QStringList chunks = merged.split(jsonMarker);
    const QString head = chunks.takeFirst();
    const QString tail = chunks.join(jsonMarker);
    // The marker follows the printed text directly, so a line break is put between them: "hi" and
    // "[1]" show on two lines.
    return head.isEmpty() ? tail : head + u'\n' + tail;
}

std::optional<TinkerManager::Result> TinkerManager::parseTable(const QString &text)
{
    const qsizetype marker = text.indexOf(jsonMarker);
    if (marker < 0)
        return std::nullopt;
    // Everything after the first marker, later markers included, is the JSON.
    const QByteArray tail = text.mid(marker + jsonMarker.size()).toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(tail, &error);
    // JSON cut short or followed by other output fails here, and the run is then shown as text
    // only.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    if (array.isEmpty())
        return std::nullopt;
    Result result;
    result.rows.reserve(array.size());
    for (const QJsonValue &value : array) {
        // One element that is no object, as in [1, 2, 3], means there are no columns to name, so
        // the whole result stays text.
        if (!value.isObject())
            return std::nullopt;
        result.rows.append(makeRow(value.toObject()));
    }
    // Taken from the text, since the decoded objects have already lost the order of their keys.
    result.columns = keysInTextOrder(tail);
    result.hasTableData = true;
    return result;
}

TableRowItem TinkerManager::makeRow(const QJsonObject &object)
{
    // The id is new for each row, so two records with equal cells remain distinct rows.
    TableRowItem row {QUuid::createUuid(), {}};
    row.values.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue value = it.value();
        QString text;
        // A null is shown as "NULL", unlike a key the record lacks, which gets no entry. Nested
        // arrays and objects become compact JSON, so each fits in one cell.
        switch (value.type()) {
        case QJsonValue::String:
            text = value.toString();
            break;
        case QJsonValue::Double:
            text = numberText(value);
            break;
        case QJsonValue::Bool:
            text = value.toBool() ? u"true"_s : u"false"_s;
            break;
        case QJsonValue::Null:
            text = u"NULL"_s;
            break;
        case QJsonValue::Array:
            text = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
            break;
        case QJsonValue::Object:
            text
                = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
            break;
        case QJsonValue::Undefined:
            break;
        }
        row.values.insert(it.key(), text);
    }
    return row;
}

bool TinkerManager::compareRows(const TableRowItem &a, const TableRowItem &b, const QString &column,
                                bool ascending)
{
    const QString left = a.values.value(column);
    const QString right = b.values.value(column);
    const std::optional<double> x = numberIn(left);
    const std::optional<double> y = numberIn(right);
    // Both cells must be numbers to compare by value: 9 comes before 10. If only one is, the pair
    // is ordered as text.
    if (x && y)
        return ascending ? *x < *y : *x > *y;
    // A collator is built for each call, which is costly over a long list; sortRows builds one for
    // all rows.
    const int order = fileNameCollator().compare(left, right);
    // Equal cells give false in both directions, as a sort's comparison requires.
    return ascending ? order < 0 : order > 0;
}

void TinkerManager::sortRows(QList<TableRowItem> &rows, const QString &column, bool ascending)
{
    // Small keys are sorted in place of the rows; the index leads back to the row.
    struct Key
    {
        std::optional<double> number;
        QCollatorSortKey text;
        qsizetype index;
    };
    const QCollator collator = fileNameCollator();
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString cell = rows.at(i).values.value(column);
        keys.push_back({numberIn(cell), collator.sortKey(cell), i});
    }
    // Repeats the rules of compareRows on the prepared keys, so the two must change together.
    // Descending swaps the comparison instead of reversing the result, so equal cells keep their
    // earlier order either way.
    std::stable_sort(keys.begin(), keys.end(), [ascending](const Key &a, const Key &b) {
        if (a.number && b.number)
            return ascending ? *a.number < *b.number : *a.number > *b.number;
        const int order = a.text.compare(b.text);
        return ascending ? order < 0 : order > 0;
    });
    QList<TableRowItem> sorted;
    sorted.reserve(rows.size());
    // Each index occurs once, so no row is moved from twice. The old list is replaced only after
    // the last move.
    for (const Key &key : keys)
        sorted.append(std::move(rows[key.index]));
    rows = std::move(sorted);
}
