// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QVariant>
#include <QWidget>

#include <functional>

class QLabel;

// The application's mark, name, tagline, and the version and build that are running.
class AboutPaneView final : public QWidget
{
    Q_OBJECT

public:
    struct VersionInfo
    {
        QVariant version; // null, or not text: unknown
        QVariant build;
    };
    using VersionSource = std::function<VersionInfo()>;

    // The running application's version (QCoreApplication) and the build number it was made with.
    static VersionInfo applicationVersionInfo();
    // "Version X (Build Y)", with the fallbacks for whatever is missing or not text.
    static QString versionLine(const VersionInfo &info);

    explicit AboutPaneView(QWidget *parent = nullptr);
    AboutPaneView(VersionSource source, QWidget *parent);

    QLabel *nameLabel() const { return m_name; }
    QLabel *taglineLabel() const { return m_tagline; }
    QLabel *versionLabel() const { return m_version; }

    // Reads the version again; also done each time the pane is shown.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColors();

    VersionSource m_source;
    QWidget *m_mark = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_tagline = nullptr;
    QLabel *m_version = nullptr;
};
