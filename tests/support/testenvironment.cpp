// SPDX-License-Identifier: GPL-3.0-or-later
#include "testenvironment.h"

#include "core/configstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TempAppSupport::TempAppSupport() = default;
TempAppSupport::~TempAppSupport() = default;

ConfigStore &TempAppSupport::store()
{
    if (!m_store)
        m_store = std::make_unique<ConfigStore>(m_dir.path());
    return *m_store;
}

void TempAppSupport::reload()
{
    m_store.reset();
}

namespace TestFiles {

QString sourcePath(const QString &relative)
{
    const QString root = qEnvironmentVariable("CALVORA_TEST_SOURCE_DIR");
    if (root.isEmpty())
        qFatal("CALVORA_TEST_SOURCE_DIR is not set: run the tests through ctest");
    return root + u'/' + relative;
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

int openDescriptorCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

} // namespace TestFiles
