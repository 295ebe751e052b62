// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/dumps/dumpentry.h"
#include "core/supportedide.h"

#include <QWidget>

#include <optional>

class CapsuleLabel;
class CopyButton;
class Desktop;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;

// One dump in full: its category, where it came from (a menu that opens the file in an editor or
// shows it in the file manager), its time, a copy button and the whole content.
class DumpDetail final : public QWidget
{
    Q_OBJECT

public:
    explicit DumpDetail(const Desktop &desktop, QWidget *parent = nullptr);

    const std::optional<DumpEntry> &entry() const { return m_entry; }
    void setEntry(const DumpEntry &entry);

    QPushButton *sourceButton() const { return m_source; }
    // The site that sent the dump; hidden when it named none.
    QLabel *siteLabel() const { return m_site; }
    // The source menu's items as they are now ("Open in VS Code (Not Installed)", ...).
    QMenu *sourceMenu() const { return m_menu; }

    static QString sourceText(const DumpEntry &entry);

Q_SIGNALS:
    void openInEditorRequested(SupportedIDE editor);
    void revealRequested();

private:
    void refreshMenu();

    const Desktop &m_desktop;
    std::optional<DumpEntry> m_entry;
    CapsuleLabel *m_badge = nullptr;
    QLabel *m_site = nullptr;
    QPushButton *m_source = nullptr;
    QMenu *m_menu = nullptr;
    QLabel *m_time = nullptr;
    CopyButton *m_copy = nullptr;
    QPlainTextEdit *m_content = nullptr;
};
