// SPDX-License-Identifier: GPL-3.0-or-later
#include "updatefixture.h"

#include "testenvironment.h"

#include <QJsonDocument>
#include <QProcess>

namespace UpdateFixture {

// Makes throwaway keys and certificates with the openssl program and turns them into what an
// updater under test needs. Credentials::make has to run first: it sends its steps through
// openssl(), one process at a time in the temporary folder, then loads the results into its
// fields. feedOptions hands the loaded authority and public release key to the updater. manifest
// needs no credentials and only builds the JSON text.
bool openssl(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("/usr/bin/openssl"), arguments);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// The commands run in order because later ones read the files of earlier ones: srv.crt needs
// ca.crt, ca.key, srv.csr and ext. The || chain stops at the first failure, and the fields are
// then left unset.
bool Credentials::make()
{
    const QString d = dir.path();
    // A client that connects to an IP address looks for it among the certificate's alternative
    // names, so the common name alone would not do.
    TestFiles::write(dir.filePath(QStringLiteral("ext")), "subjectAltName=IP:127.0.0.1\n");
    // -nodes leaves the private keys unencrypted; otherwise openssl would ask for a passphrase.
    const QStringList ec
        = {QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes")};
    if (!openssl(d,
                 QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + ec
                     + QStringList {QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                    QStringLiteral("-out"), QStringLiteral("ca.crt"),
                                    QStringLiteral("-subj"), QStringLiteral("/CN=Updates Test CA"),
                                    QStringLiteral("-days"), QStringLiteral("2")})
        || !openssl(d,
                    QStringList {QStringLiteral("req")} + ec
                        + QStringList {QStringLiteral("-keyout"), QStringLiteral("srv.key"),
                                       QStringLiteral("-out"), QStringLiteral("srv.csr"),
                                       QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")})
        || !openssl(d,
                    {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                     QStringLiteral("srv.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                     QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                     QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                     QStringLiteral("srv.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                     QStringLiteral("-extfile"), QStringLiteral("ext")})
        || !openssl(d,
                    {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                     QStringLiteral("ed25519"), QStringLiteral("-out"),
                     QStringLiteral("release.key")})
        || !openssl(d,
                    {QStringLiteral("pkey"), QStringLiteral("-in"), QStringLiteral("release.key"),
                     QStringLiteral("-pubout"), QStringLiteral("-out"),
                     QStringLiteral("release.pub")}))
        return false;
    authority = QSslCertificate(TestFiles::read(dir.filePath(QStringLiteral("ca.crt"))));
    server = QSslCertificate(TestFiles::read(dir.filePath(QStringLiteral("srv.crt"))));
    serverKey = QSslKey(TestFiles::read(dir.filePath(QStringLiteral("srv.key"))), QSsl::Rsa);
    releaseKey = TestFiles::read(dir.filePath(QStringLiteral("release.pub")));
    // Qt gives a null object for PEM it cannot parse, so a bad file shows up here.
    return !authority.isNull() && !server.isNull() && !serverKey.isNull();
}

// Call it after make() has succeeded; before that the key is empty and the authority null.
UpdaterOptions feedOptions(const Credentials &credentials, const QUrl &feed)
{
    UpdaterOptions options;
    options.feedURL = feed;
    options.publicKeyPem = credentials.releaseKey;
    options.extraCertificates = {credentials.authority};
    options.currentVersion = QStringLiteral("1.4.0");
    return options;
}

QByteArray manifest(const QJsonObject &changes, const QString &team)
{
    QJsonObject object {
        {QStringLiteral("version"), QStringLiteral("2.0.0")},
        {QStringLiteral("download_url"),
         QStringLiteral("https://downloads.calvora.test/Calvora-2.0.0.zip")},
        {QStringLiteral("archive_sha256"), QString(64, u'a')},
        {QStringLiteral("bundle_identifier"), QStringLiteral("org.calvora.Calvora")},
        {QStringLiteral("team_identifier"), team},
    };
    // insert() replaces the value of a key that is there and adds one that is not. The changes
    // come last, so they can override even the team; {"version": "1.0.0"} gives a manifest with
    // that one version.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson();
}

} // namespace UpdateFixture
