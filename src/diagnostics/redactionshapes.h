// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>

// The part of Redaction that knows a secret by its shape where nothing names it: a run of
// characters that looks random (a key, a token, a session id) unless it has a harmless shape
// where it stands, and the credentials of an SMTP login exchange, each on a line of its own.
namespace RedactionShapes {

// Whether a run of letters, digits, "-" and "_" looks random: at least 20 characters, of two or
// more of small letters, capitals and digits, that change so often that they spell no words.
// UUIDs and ULIDs name records and never count.
bool looksRandom(QStringView run);

// A UUID or a ULID: names of records, never secrets.
bool isRecordId(QStringView run);

// How many characters of a run are words that lead it ("sk-proj-", "login_web_"): letters only,
// each followed by "-" or "_". A key's vendor prefix stays readable, and so does a name before
// a hash.
qsizetype leadingWordsLength(QStringView run);

// Whether a hex hash of 7 to 64 digits (after words joined by "-" or "_", as in
// "app-3f9a….js") stands where hashes stand: before a file's extension, in a commit link, after
// "sha256:" or a word such as "commit" or "digest". `before` and `after` are the text around it.
bool isHashWhereHashesStand(QStringView run, QStringView before, QStringView after);

// Every random-looking run of the text replaced; the words that lead it ("sk-proj-") stay.
QString redactedRandomRuns(const QString &text);

// The lines that follow "AUTH LOGIN" (and the other SASL mechanisms without an initial
// response) and carry the client's base64 answers: the user name and the password.
QString redactedSmtpLogins(const QString &text);

} // namespace RedactionShapes
