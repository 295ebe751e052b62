// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include "updates/updatemanager.h"

// What the update tests serve and sign with, made with the openssl program.
namespace UpdateFixture {

// Runs /usr/bin/openssl in the folder; true when it ended with status 0.
bool openssl(const QString &folder, const QStringList &arguments);

// A certificate authority, a server certificate for 127.0.0.1 that it signed and an Ed25519
// release key, as files in `dir` (ca.crt, srv.crt, srv.key, release.key, release.pub).
struct Credentials
{
    QTemporaryDir dir;
    QSslCertificate authority;
    QSslCertificate server;
    QSslKey serverKey;
    QByteArray releaseKey; // the public key, PEM

    bool make();
};

// An updater of version 1.4.0 that reads its feed at `feed`, trusts the credentials' authority and
// their release key.
UpdaterOptions feedOptions(const Credentials &credentials, const QUrl &feed);

// A release manifest for version 2.0.0 of the given team, with `changes` put over its fields.
QByteArray manifest(const QJsonObject &changes, const QString &team);

} // namespace UpdateFixture
