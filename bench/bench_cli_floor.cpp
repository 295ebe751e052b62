// SPDX-License-Identifier: GPL-3.0-or-later
// The floor bench_cli measures the command line against: a program that links Qt Core alone and
// prints the sub-folders of the folder it is given as a JSON array.
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    QJsonArray names;
    QDirIterator it(QFile::decodeName(argv[1]), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        names.append(it.fileName());
    }
    const QByteArray json = QJsonDocument(names).toJson();
    const size_t written = std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return written == size_t(json.size()) ? 0 : 1;
}
