// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"
#include "core/phpversion.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

// Where an extension of a PHP version comes from, in the order a row moves through them.
enum class PhpExtensionSource { checking, builtIn, runtime, calvora, available, missing };

namespace PhpExtensionSources {
// The case name ("builtIn", "runtime", ...).
QString rawValue(PhpExtensionSource source);
// None for any text that is not a case name.
std::optional<PhpExtensionSource> fromRawValue(QStringView text);
} // namespace PhpExtensionSources

// One extension row of a PHP version; its name is its identity in lists.
struct PhpExtensionInfo
{
    // As PHP lists it, lower case ("pdo_mysql").
    QString name;
    // Loaded by the inspected configuration.
    bool isEnabled = false;
    // Loaded or loadable.
    bool isAvailable = false;
    // Calvora may switch it: only rows of the managed ini or available on disk.
    bool isMutable = false;
    PhpExtensionSource source = PhpExtensionSource::checking;
    QString detail;

    friend bool operator==(const PhpExtensionInfo &, const PhpExtensionInfo &) = default;
};

// The rows of one inspection (one per catalog entry, in catalog order) and its failure text.
struct PhpExtensionInspection
{
    QList<PhpExtensionInfo> extensions;
    std::optional<QString> error;
};

// Domain "Calvora.PhpExtension": code 1 when PHP's own configuration cannot be listed, code 2 when
// the configuration with the managed ini cannot (or does not take the requested state).
class PhpExtensionError : public DomainError
{
public:
    PhpExtensionError(int code, const QString &message)
        : DomainError(QStringLiteral("Calvora.PhpExtension"), code, message)
    { }
};

// What a PHP version has of the extensions users commonly want, learnt only by running its `php`.
namespace PhpExtensionInspector {

// redis, imagick, gd, opcache, zip, bcmath, pdo_mysql: the rows, in this order.
const QStringList &catalog();
// The seven rows shown before the first inspection of a version has ended.
QList<PhpExtensionInfo> placeholderRows();
// The module names of a `php -m` listing, lower case, without section headers and warnings;
// "Zend OPcache" is "opcache".
QSet<QString> parseModuleListing(const QString &listing);

// Runs the version's php five times (in two groups side by side, 15 s each). Blocks; any thread.
// `confdDirectory` is the folder whose ini files (the managed one among them) are added to PHP's
// own scan folder.
PhpExtensionInspection inspect(PhpVersion version, const QString &phpPath,
                               const QString &confdDirectory);
// inspect() on a worker thread; resumes on the caller's thread.
QCoro::Task<PhpExtensionInspection> inspectAsync(PhpVersion version, QString phpPath,
                                                 QString confdDirectory);

} // namespace PhpExtensionInspector
