// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"
#include "core/phpversion.h"

// A failure of the debugger switches, with the message the user reads.
class XdebugError : public DomainError
{
public:
    // Values count up from 1, so siteVerificationFailed is 6. A code inserted in the middle would
    // renumber those after it. Each code has its own make function below, which fixes the text
    // that goes with it.
    enum Code {
        extensionNotFound = 1,
        phpUnavailable,
        peclUnavailable,
        installationFailed,
        verificationFailed,
        siteVerificationFailed,
    };

    // Static, so the constructor can call it while the base class is still being built. Every
    // error made here carries this domain, which tells its codes from equal numbers of other
    // DomainError kinds.
    static QString errorDomain() { return QStringLiteral("Calvora.Xdebug"); }

    // The text points to an install control "below", so it suits a place that shows one under the
    // message.
    static XdebugError makeExtensionNotFound(PhpVersion version)
    {
        return {extensionNotFound,
                QStringLiteral("Xdebug is not installed for PHP ") + version.toString()
                    + QStringLiteral(". Install it below, then Calvora will "
                                     "enable it for this site.")};
    }
    static XdebugError makePhpUnavailable(PhpVersion version)
    {
        return {phpUnavailable,
                QStringLiteral("PHP ") + version.toString()
                    + QStringLiteral(" is not installed, so Xdebug cannot be configured.")};
    }
    static XdebugError makePeclUnavailable(PhpVersion version)
    {
        return {peclUnavailable,
                QStringLiteral("Xdebug could not be downloaded for PHP ") + version.toString()
                    + QStringLiteral(". Please verify your internet connection and retry.")};
    }
    // `details` is appended unchanged after a full stop and a space, so it should be a whole
    // sentence: "The application is quitting." for 8.3 gives "Xdebug installation failed for PHP
    // 8.3. The application is quitting."
    static XdebugError makeInstallationFailed(PhpVersion version, const QString &details)
    {
        return {installationFailed,
                QStringLiteral("Xdebug installation failed for PHP ") + version.toString()
                    + QStringLiteral(". ") + details};
    }
    static XdebugError makeVerificationFailed(PhpVersion version, const QString &details)
    {
        return {verificationFailed,
                QStringLiteral("PHP ") + version.toString()
                    + QStringLiteral(" could not load Xdebug. ") + details};
    }
    // Names the site instead of a PHP version: the runtime as a whole is the subject of
    // makeVerificationFailed().
    static XdebugError makeSiteVerificationFailed(const QString &site, const QString &details)
    {
        return {siteVerificationFailed,
                QStringLiteral("Xdebug is not active on ") + site + QStringLiteral(". ") + details};
    }

private:
    // Private, so the make functions are the way to get an error. It must not become explicit:
    // their `return {code, text}` would no longer compile.
    XdebugError(Code code, const QString &message)
        : DomainError(errorDomain(), code, message)
    { }
};
