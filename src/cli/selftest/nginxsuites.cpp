// SPDX-License-Identifier: GPL-3.0-or-later
// The nginx writer's host-name check and quoting, and the digest that guards every download.
#include "cli/selftest/calvoratestsuite.h"

#include "provisioning/filedigest.h"
#include "webstack/nginxconfig.h"
#include "webstack/nginxmanager.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace CalvoraTestSuite {

// Fills the replaceable calls with the real host-name check, quoting and file digest, and runs two
// suites over them. The nginx suite feeds fixed tables through its calls and compares each answer
// with the one beside it. The integrity suite writes a small temporary file, digests it, checks
// the form of the digest and removes the file. Both collect their outcomes in a SuiteResult that
// they return.
NginxComponents::NginxComponents()
    : isValidHostname(&NginxManager::isValidHostname)
    , quotedConfigValue(&NginxConfig::quoted)
{
}

IntegrityComponents::IntegrityComponents()
    : sha256OfFile(&FileDigest::sha256OfFile)
{
}

SuiteResult runNginxSuite(const NginxComponents &components)
{
    struct HostCase
    {
        const char *host;
        bool valid;
        const char *name;
    };
    static constexpr HostCase hosts[] = {
        {"laravel.test", true, "Valid standard domain"},
        {"sub.api.my-app.test", true, "Valid multi-level domain with hyphen"},
        {"invalid..domain.test", false, "Invalid consecutive dots"},
        {"-badstart.test", false, "Invalid leading hyphen"},
        {"badend-.test", false, "Invalid trailing hyphen"},
        {"bad host name.test", false, "Invalid domain with spaces"},
    };
    struct QuoteCase
    {
        const char *input;
        const char *expected;
        const char *name;
    };
    // C++ escaping doubles up what is meant here. The output gains outer double quotes, and each
    // inner double quote or backslash gets one backslash in front, so path\with\slashes becomes
    // "path\\with\\slashes".
    static constexpr QuoteCase quotes[] = {
        {"/Users/dev/My Projects/site", "\"/Users/dev/My Projects/site\"", "Proper path quotation"},
        {"path\"with\"quotes", "\"path\\\"with\\\"quotes\"", "Escape internal double quotes"},
        {"path\\with\\slashes", "\"path\\\\with\\\\slashes\"", "Escape backslashes"},
    };

    SuiteResult result;
    for (const HostCase &host : hosts) {
        // Comparing with the expected flag lets a rejection pass: for "-badstart.test" the check
        // must return false, which equals the false in the table.
        result.expectTrue(components.isValidHostname(QString::fromUtf8(host.host)) == host.valid,
                          QString::fromUtf8(host.name));
    }
    for (const QuoteCase &quote : quotes) {
        const QString expected = QString::fromUtf8(quote.expected);
        const QString actual = components.quotedConfigValue(QString::fromUtf8(quote.input));
        result.expectEqualRendered(actual == expected, expected, actual,
                                   QString::fromUtf8(quote.name));
    }
    return result;
}

SuiteResult runPhpIntegritySuite(const IntegrityComponents &components)
{
    const QByteArray bytes = QByteArrayLiteral("Hello Calvora PHP Security");
    const QString path = QDir::tempPath() + QStringLiteral("/sha_test_")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".txt");
    {
        // The inner scope closes the file before the digest reads it; bytes still in QFile's
        // buffer could otherwise be missed. NewOnly refuses a path that already exists.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            file.write(bytes);
    }

    SuiteResult result;
    const std::optional<QString> digest = components.sha256OfFile(path);
    // An empty optional counts as one failure and skips the checks that dereference it.
    if (!digest) {
        result.fail(QStringLiteral("FAIL: Failed to compute SHA256"));
    } else {
        result.expectTrue(!digest->isEmpty(), QStringLiteral("SHA256 string is non-empty"));
        // SHA-256 yields 32 bytes, and two hex digits for each byte make 64 characters.
        result.expectEqualRendered(digest->size() == 64, QStringLiteral("64"),
                                   QString::number(digest->size()),
                                   QStringLiteral("SHA256 hex string length is 64 characters"));
    }
    QFile::remove(path);
    // Holds on every path, whatever the digest did: nothing of the run stays behind.
    result.expectTrue(!QFile::exists(path), QStringLiteral("Temporary digest file removed"));
    return result;
}

} // namespace CalvoraTestSuite
