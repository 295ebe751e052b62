// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/prettyjson.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace {

// Turns a QJsonValue into indented text by recursion. write() starts writeValue() at depth 0,
// which calls itself one level deeper for members and elements and leaves keys, strings and
// numbers to writeString() and writeNumber(). They all append to the one buffer passed by
// reference, so the order of calls is the order of the output.
void writeString(const QString &text, QByteArray &out)
{
    out += '"';
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += QByteArrayLiteral("\\u00")
                    + QByteArray::number(int(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    out += '"';
}

void writeNumber(double number, QByteArray &out)
{
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // Whole numbers below 2^53 are printed without exponent or fraction, so 3.0 gives 3; the bound
    // also keeps the qint64 conversion in range. Seventeen significant digits let other doubles be
    // read back unchanged.
    if (number == std::trunc(number) && std::fabs(number) < 9007199254740992.0)
        out += QByteArray::number(qint64(number));
    else
        out += QByteArray::number(number, 'g', 17);
}

void writeValue(const QJsonValue &value, int depth, QByteArray &out)
{
    // Members sit one level deeper than their closing bracket: at depth 1 they get four spaces and
    // the bracket two.
    const QByteArray indent((depth + 1) * 2, ' ');
    const QByteArray closing(depth * 2, ' ');
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.isEmpty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it != object.begin())
                out += ",\n";
            out += indent;
            writeString(it.key(), out);
            out += " : ";
            writeValue(it.value(), depth + 1, out);
        }
        out += '\n' + closing + '}';
        return;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out += ",\n";
            out += indent;
            writeValue(array.at(i), depth + 1, out);
        }
        out += '\n' + closing + ']';
        return;
    }
    case QJsonValue::String:
        writeString(value.toString(), out);
        return;
    case QJsonValue::Double:
        writeNumber(value.toDouble(), out);
        return;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        return;
    }
}

} // namespace

namespace PrettyJson {

QByteArray write(const QJsonValue &value)
{
    QByteArray out;
    writeValue(value, 0, out);
    return out;
}

} // namespace PrettyJson
