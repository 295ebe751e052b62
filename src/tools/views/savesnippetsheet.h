// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tools/snippetitem.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class SegmentedControl;

// "Save to Snippet Library": a title and a category for the editor's code. The typed title
// survives a Cancel and is emptied by a save; the category stays for the next save.
class SaveSnippetSheet final : public QDialog
{
    Q_OBJECT

public:
    explicit SaveSnippetSheet(QWidget *parent = nullptr);

    QString snippetTitle() const;
    SnippetCategory snippetCategory() const;
    // Whether "Save Snippet" may be pressed: the title without its blanks and tabs is not empty.
    static bool canSave(const QString &title);

    // Shows the sheet over its window without blocking.
    void present();

Q_SIGNALS:
    // The title as typed (untrimmed) and the chosen category.
    void saveRequested(const QString &title, SnippetCategory category);

private:
    void save();

    QLineEdit *m_title = nullptr;
    SegmentedControl *m_category = nullptr;
    QPushButton *m_save = nullptr;
};
