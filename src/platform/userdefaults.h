// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

// The small key-value store for preferences that live outside the settings
// file ("appAppearance", "hasCompletedOnboarding", "preferredIDE", "calvora.*").
// Backed by an INI file readable only by the user. In test mode it lives in
// the test's private folder.
class UserDefaults final
{
public:
    explicit UserDefaults(const QString &filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    static UserDefaults &shared();

    QVariant value(const QString &key, const QVariant &fallback = {}) const;
    QString string(const QString &key) const; // empty when absent or not text
    bool contains(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    QString filePath() const { return m_filePath; }

private:
    void persist();

    QString m_filePath;
    std::unique_ptr<QSettings> m_settings;
};
