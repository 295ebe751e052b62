// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/views/savesnippetsheet.h"

#include "tools/views/smallbuttons.h"
#include "ui/appfont.h"
#include "ui/segmentedcontrol.h"
#include "ui/systemcolors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The categories a snippet can be saved under: all of them but "All".
QList<SnippetCategory> savableCategories()
{
    // The result keeps the order of allCases(), and both the segments and the index read back in
    // snippetCategory() rely on that same order.
    QList<SnippetCategory> categories = SnippetCategories::allCases();
    categories.removeAll(SnippetCategory::all);
    return categories;
}

QLabel *caption(const QString &text, const QFont &font)
{
    auto *label = new QLabel(text);
    label->setFont(font);
    return label;
}

} // namespace

// A dialog rather than a sheet-type window, which a Wayland compositor shows with no frame or
// title.
SaveSnippetSheet::SaveSnippetSheet(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(u"saveSheet"_s);
    setWindowTitle(u"Save to Snippet Library"_s);
    // Window modality blocks the parent window while the sheet is up, so the editor's code cannot
    // be changed by hand between opening the sheet and saving.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(380);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addWidget(caption(u"Save to Snippet Library"_s, AppFont::semibold12()), 0,
                      Qt::AlignHCenter);

    auto *titleGroup = new QVBoxLayout;
    titleGroup->setSpacing(4);
    titleGroup->addWidget(caption(u"Snippet Title:"_s, AppFont::regular11()));
    m_title = new QLineEdit;
    m_title->setObjectName(u"snippetTitle"_s);
    m_title->setPlaceholderText(u"e.g. List Active Subscribers"_s);
    titleGroup->addWidget(m_title);
    column->addLayout(titleGroup);

    auto *categoryGroup = new QVBoxLayout;
    categoryGroup->setSpacing(4);
    categoryGroup->addWidget(caption(u"Category:"_s, AppFont::regular11()));
    QStringList titles;
    for (SnippetCategory category : savableCategories())
        titles << SnippetCategories::rawValue(category);
    m_category = new SegmentedControl(titles);
    m_category->setObjectName(u"snippetCategory"_s);
    // The segment is found by looking the category up, so the preselection stays right if the
    // order of the categories changes.
    m_category->setCurrentIndex(int(savableCategories().indexOf(SnippetCategory::custom)));
    categoryGroup->addWidget(m_category, 0, Qt::AlignLeft);
    column->addLayout(categoryGroup);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    QPushButton *cancel = SmallButtons::bordered(u"Cancel"_s);
    cancel->setObjectName(u"cancelSave"_s);
    m_save = SmallButtons::prominent(u"Save Snippet"_s,
                                     SystemColors::color(SystemColor::purple, palette()));
    m_save->setObjectName(u"confirmSave"_s);
    // The title starts empty and textChanged fires on a change only, so the disabled state has to
    // be set by hand once.
    m_save->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    // This also runs for the clear() in save(), which disables the button again for the next time
    // the sheet is shown.
    connect(m_title, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_save->setEnabled(canSave(text)); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &SaveSnippetSheet::save);
}

QString SaveSnippetSheet::snippetTitle() const
{
    return m_title->text();
}

SnippetCategory SaveSnippetSheet::snippetCategory() const
{
    // An index outside the list, such as -1 for no segment, falls back to custom.
    return savableCategories().value(m_category->currentIndex(), SnippetCategory::custom);
}

bool SaveSnippetSheet::canSave(const QString &title)
{
    // One character other than a space or a tab is enough: " a" passes, while "" and " \t" do not.
    for (QChar c : title) {
        if (c != u' ' && c != u'\t')
            return true;
    }
    return false;
}

void SaveSnippetSheet::present()
{
    m_title->setFocus();
    open();
}

void SaveSnippetSheet::save()
{
    // The check is repeated here so that saveRequested never carries a blank title, however the
    // slot is reached.
    if (!canSave(m_title->text()))
        return;
    // The signal goes out before the field is cleared, since the title is read from that field.
    Q_EMIT saveRequested(m_title->text(), snippetCategory());
    // Cancel goes to reject() and skips this line, which is why a cancelled title is still there
    // next time.
    m_title->clear();
    accept();
}
