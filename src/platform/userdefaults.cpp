// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/userdefaults.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

// Keeps preferences in one INI file through QSettings. Reads go to the settings object, while
// setValue() and remove() end in persist(), which writes the file at once and limits it to its
// owner. The file's folder is made before the settings object is.
UserDefaults::UserDefaults(const QString &filePath)
    : m_filePath(filePath)
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

// Defined here, where QSettings is a complete type, as the unique_ptr needs to delete it.
UserDefaults::~UserDefaults() = default;

UserDefaults &UserDefaults::shared()
{
    // The path is chosen once, at the first call, so test mode must be set before that.
    static UserDefaults instance([]() -> QString {
        if (PlatformPaths::isTestMode())
            return PlatformPaths::testModeFolder() + QStringLiteral("/Calvora.conf");
        return PlatformPaths::userDefaultsFile();
    }());
    return instance;
}

QVariant UserDefaults::value(const QString &key, const QVariant &fallback) const
{
    return m_settings->value(key, fallback);
}

QString UserDefaults::string(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    // The type is checked, not converted: a value held as a list or a number gives an empty
    // string.
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

bool UserDefaults::contains(const QString &key) const
{
    return m_settings->contains(key);
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
    persist();
}

void UserDefaults::remove(const QString &key)
{
    m_settings->remove(key);
    persist();
}

void UserDefaults::persist()
{
    // Written first, so that the file exists when its permissions are set.
    m_settings->sync();
    // Preferences may hold paths and keys of the user's projects.
    QFile::setPermissions(m_filePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
