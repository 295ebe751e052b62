// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/localdomain.h"

#include <algorithm>

// Decides whether a text can serve as the local top-level domain and, if not, says why. parse()
// and refusal() share one check, refusalAgainst(), which tests the form first, then the fixed
// names, and the public suffix list last. That list comes as a function, so the overloads without
// one ask for the system's list only when the check gets that far.
const QStringList &LocalDomain::reservedNames()
{
    static const QStringList names = {
        QStringLiteral("com"),  QStringLiteral("net"),   QStringLiteral("org"),
        QStringLiteral("edu"),  QStringLiteral("gov"),   QStringLiteral("mil"),
        QStringLiteral("arpa"), QStringLiteral("local"), QStringLiteral("localhost"),
        QStringLiteral("dev"),  QStringLiteral("app"),   QStringLiteral("io"),
        QStringLiteral("co"),
    };
    return names;
}

std::optional<LocalDomain> LocalDomain::parse(const QString &text)
{
    if (refusal(text))
        return std::nullopt;
    // The check works on its own trimmed and lower-cased copy, so the same two steps are repeated
    // here to store the text that was checked: " Test " becomes "test".
    return LocalDomain(text.trimmed().toLower());
}

std::optional<LocalDomain> LocalDomain::parse(const QString &text,
                                              const PublicSuffixList &publicSuffixes)
{
    if (refusal(text, publicSuffixes))
        return std::nullopt;
    return LocalDomain(text.trimmed().toLower());
}

std::optional<LocalDomain::Refusal> LocalDomain::refusal(const QString &text)
{
    return refusalAgainst(text, &PublicSuffixList::system);
}

std::optional<LocalDomain::Refusal> LocalDomain::refusal(const QString &text,
                                                         const PublicSuffixList &publicSuffixes)
{
    // The explicit return type keeps this a reference; plain deduction would copy the list, and
    // the reference handed on would dangle.
    return refusalAgainst(
        text, [&publicSuffixes]() -> const PublicSuffixList & { return publicSuffixes; });
}

std::optional<LocalDomain::Refusal>
LocalDomain::refusalAgainst(const QString &text,
                            const std::function<const PublicSuffixList &()> &publicSuffixes)
{
    const QString tld = text.trimmed().toLower();
    // A dot is not among the allowed characters, so "my.test" is refused as malformed.
    const bool label = !tld.isEmpty() && tld.size() <= 63 && !tld.startsWith(u'-')
        && !tld.endsWith(u'-') && std::all_of(tld.cbegin(), tld.cend(), [](QChar c) {
               return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
           });
    if (!label)
        return Refusal {Refusal::Reason::malformed,
                        QStringLiteral("The local domain suffix must be one valid DNS label "
                                       "using letters, numbers, or interior hyphens.")};
    const QString quoted = QStringLiteral("The local domain suffix \".") + tld + u'"';
    // Both names are in reservedNames() too, so this test has to come first for them to get their
    // own message.
    if (tld == u"local" || tld == u"localhost")
        return Refusal {Refusal::Reason::reserved,
                        quoted
                            + QStringLiteral(" is reserved for names the system resolves "
                                             "itself. Choose another, such as \"test\".")};
    // Reserved for testing and documentation: no public name can ever take them.
    if (tld == u"test" || tld == u"example" || tld == u"invalid")
        return std::nullopt;
    // The fixed names are looked up first, so "com" or "dev" is refused without asking for the
    // list.
    if (reservedNames().contains(tld) || publicSuffixes().isTopLevelDomain(tld))
        return Refusal {Refusal::Reason::publicDomain,
                        quoted + QStringLiteral(" is a public top-level domain: every .") + tld
                            + QStringLiteral(" site on the internet would open on this computer "
                                             "instead. Choose a name that is not, such as "
                                             "\"test\".")};
    return std::nullopt;
}
