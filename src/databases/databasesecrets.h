// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

// The keys the search and storage servers are started with: Typesense's API key, Meilisearch's
// master key and MinIO's root password; and the password of the database browser's reading
// login on each database server of this machine. Each is made at random on first use and kept in a file
// only the user can read, so that no web page can guess them; none of them is ever logged.
//
// A MinIO data folder made before the passwords were random keeps working with the root
// credentials it was created with, until its data folder is reset.
class DatabaseSecrets final
{
public:
    static QString minioRootUser() { return QStringLiteral("objstore42"); }
    static QString legacyMinioPassword() { return QStringLiteral("objstore42"); }

    // `filePath` holds the keys (JSON, mode 0600); `minioDataFolder` tells an old MinIO folder.
    DatabaseSecrets(const QString &filePath, const QString &minioDataFolder);

    QString typesenseApiKey() { return value(QStringLiteral("typesenseApiKey"), false); }
    QString meilisearchMasterKey() { return value(QStringLiteral("meilisearchMasterKey"), false); }
    QString minioRootPassword() { return value(QStringLiteral("minioRootPassword"), true); }
    // A fresh MinIO data folder gets a fresh password.
    void forgetMinioPassword();

    // The reading login's password on the server `server` names ("postgresql:5432"): the one
    // kept, or a fresh one (kept) when there is none.
    QString readingLoginPassword(const QString &server);
    // Keeps `password` for that server from now on (after the server took it).
    void keepReadingLoginPassword(const QString &server, const QString &password);
    // What tells this install's reading login from another's on the same server: six lower-case
    // letters and digits, made once and kept.
    QString readingLoginId();

    // 24 characters of letters and digits from the system's random source.
    static QString randomKey();

private:
    // `length` characters of `alphabet` from the system's random source.
    static QString randomText(QLatin1StringView alphabet, int length);
    QString value(const QString &key, bool minio);
    // What is kept under `key` when `usable` takes it; otherwise what `make` gives, kept from now
    // on.
    QString keptOrMade(const QString &key, const std::function<bool(const QString &)> &usable,
                       const std::function<QString()> &make);
    void store(const QString &key, const QString &value);

    QString m_filePath;
    QString m_minioDataFolder;
};
