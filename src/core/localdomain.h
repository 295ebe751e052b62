// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/publicsuffixlist.h"

#include <QString>
#include <QStringBuilder>
#include <QStringList>

#include <functional>
#include <optional>

// The top-level domain every site is served under. Only parse() makes one from text, so a value
// always obeys the rule: trimmed and lower-cased, one DNS label of 1 to 63 ASCII letters, digits
// and hyphens, no hyphen at either end, and not a name that real DNS already answers for (the
// reserved names and every top-level domain of the public suffix list). nginx, dnsmasq, the
// resolver and the networking setup take it as it is.
class LocalDomain
{
public:
    struct Refusal
    {
        enum class Reason { malformed, reserved, publicDomain };
        Reason reason;
        QString message; // for the user
    };

    // "test": reserved for testing, so no public name can ever take it.
    LocalDomain() = default;

    // Without a list, the system's public suffix list is read only when the name needs it: a
    // name reserved for testing and documentation never does, so a start with the default does
    // not read it before its first window.
    static std::optional<LocalDomain> parse(const QString &text);
    static std::optional<LocalDomain> parse(const QString &text,
                                            const PublicSuffixList &publicSuffixes);
    // Why parse() refuses the text, in words for the user; none when it accepts it.
    static std::optional<Refusal> refusal(const QString &text);
    static std::optional<Refusal> refusal(const QString &text,
                                          const PublicSuffixList &publicSuffixes);
    // Refused whether or not the public suffix list can be read.
    static const QStringList &reservedNames();

    const QString &text() const { return m_text; }
    // Read wherever a text is expected ("blog." + domain); only parse() goes the other way.
    operator const QString &() const { return m_text; }

    friend bool operator==(const LocalDomain &, const LocalDomain &) = default;

private:
    static std::optional<Refusal>
    refusalAgainst(const QString &text,
                   const std::function<const PublicSuffixList &()> &publicSuffixes);

    explicit LocalDomain(QString text)
        : m_text(std::move(text))
    { }

    QString m_text = QStringLiteral("test");
};

template<>
struct QConcatenable<LocalDomain> : QConcatenable<QString>
{
    using type = LocalDomain;
    static qsizetype size(const LocalDomain &domain) { return domain.text().size(); }
    static void appendTo(const LocalDomain &domain, QChar *&out)
    {
        QConcatenable<QString>::appendTo(domain.text(), out);
    }
};
