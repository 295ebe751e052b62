// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/databasesecrets.h"

#include "core/libcryptoondemand.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace {

// Makes credentials from OpenSSL's random bytes and keeps them in one JSON file. Lookups go
// through keptOrMade, which reads the file afresh, returns a usable stored value or else makes and
// stores a new one; nothing is cached in memory. A missing or malformed file reads as an empty
// object, so its keys count as not yet made. Each write reads the whole object, changes one key
// and replaces the file, which preserves the other entries.
QJsonObject readKeys(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Hidden entries count as data too; a folder that does not exist lists as empty.
bool holdsData(const QString &folder)
{
    return !QDir(folder)
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                .isEmpty();
}

} // namespace

DatabaseSecrets::DatabaseSecrets(const QString &filePath, const QString &minioDataFolder)
    : m_filePath(filePath)
    , m_minioDataFolder(minioDataFolder)
{ }

QString DatabaseSecrets::randomText(QLatin1StringView alphabet, int length)
{
    // The OpenSSL library is loaded on demand, so this has to come before RAND_bytes.
    if (const std::optional<QString> &error = LibCrypto::loadError())
        throw std::runtime_error(error->toStdString());
    // The largest multiple of the alphabet's size that a byte holds: no letter is favoured.
    const int fair = 256 - 256 % int(alphabet.size());
    QString text;
    while (text.size() < length) {
        std::array<unsigned char, 32> bytes {};
        if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
            throw std::runtime_error("the system's random source failed");
        for (unsigned char byte : bytes) {
            // With 62 letters the bytes 248 to 255 are dropped, with 36 letters 252 to 255. If
            // rejections leave the text short, the outer loop draws another 32 bytes.
            if (byte < fair && text.size() < length)
                text += alphabet.at(byte % alphabet.size());
        }
    }
    return text;
}

QString DatabaseSecrets::randomKey()
{
    return randomText(
        QLatin1StringView("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), 24);
}

QString DatabaseSecrets::keptOrMade(const QString &key,
                                    const std::function<bool(const QString &)> &usable,
                                    const std::function<QString()> &make)
{
    // A missing key gives an empty string, so `usable` must refuse empty text or nothing would
    // ever be made.
    const QString stored = readKeys(m_filePath).value(key).toString();
    if (usable(stored))
        return stored;
    const QString fresh = make();
    store(key, fresh);
    return fresh;
}

namespace {

bool isSet(const QString &text)
{
    return !text.isEmpty();
}

} // namespace

QString DatabaseSecrets::value(const QString &key, bool minio)
{
    return keptOrMade(key, isSet, [&] {
        // Reached only when no password is kept. After forgetMinioPassword the data folder must
        // therefore be empty before the next lookup, or the legacy password is chosen and stored
        // again.
        return minio && holdsData(m_minioDataFolder) ? legacyMinioPassword() : randomKey();
    });
}

QString DatabaseSecrets::readingLoginPassword(const QString &server)
{
    return keptOrMade(QStringLiteral("readingLogin:") + server, isSet, &randomKey);
}

void DatabaseSecrets::keepReadingLoginPassword(const QString &server, const QString &password)
{
    store(QStringLiteral("readingLogin:") + server, password);
}

QString DatabaseSecrets::readingLoginId()
{
    // A server takes it into a login's name unquoted in the user's own tools too: anything
    // else kept under the key is replaced.
    static const QRegularExpression valid(QStringLiteral("^[a-z0-9]{6}$"));
    return keptOrMade(
        QStringLiteral("readingLoginId"),
        [](const QString &stored) { return valid.match(stored).hasMatch(); },
        [] { return randomText(QLatin1StringView("abcdefghijklmnopqrstuvwxyz0123456789"), 6); });
}

void DatabaseSecrets::forgetMinioPassword()
{
    QJsonObject keys = readKeys(m_filePath);
    if (!keys.contains(QStringLiteral("minioRootPassword")))
        return;
    keys.remove(QStringLiteral("minioRootPassword"));
    QSaveFile file(m_filePath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(keys).toJson());
        file.commit();
    }
}

void DatabaseSecrets::store(const QString &key, const QString &value)
{
    QJsonObject keys = readKeys(m_filePath);
    keys.insert(key, value);
    // QSaveFile does not create folders, so the parent has to exist first.
    QDir().mkpath(QFileInfo(m_filePath).path());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Readable by the user alone before any key is in it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(keys).toJson());
    // The old file stays in place until this call swaps in the complete new one.
    file.commit();
}
