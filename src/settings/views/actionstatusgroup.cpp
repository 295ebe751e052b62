// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/views/actionstatusgroup.h"

#include "settings/views/settingspage.h"
#include "ui/appfont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Lays out three rows in the owner: the explanation, the status with its button, and the feedback.
// The returned struct only points at the widgets; they belong to `owner` through its layout, so
// the struct may be dropped. The status, button and feedback come back without text, for the
// caller to fill.
ActionStatusGroup ActionStatusGroup::build(QWidget *owner, const QString &explanation,
                                           Status status)
{
    ActionStatusGroup group;
    auto *column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    group.explanation = SettingsPage::textWithCode(explanation, AppFont::regular11(), true);
    group.explanation->setWordWrap(true);
    column->addWidget(group.explanation);
    auto *row = new QHBoxLayout;
    group.status = SettingsPage::text(QString(), AppFont::semibold11());
    if (status == Status::wraps) {
        group.status->setWordWrap(true);
        row->addWidget(group.status, 1);
    } else {
        row->addWidget(group.status);
        row->addStretch();
    }
    group.button = new QPushButton;
    row->addWidget(group.button);
    column->addLayout(row);
    // Nothing here hides this line, so a caller with no feedback yet has to.
    group.feedback = SettingsPage::text(QString(), AppFont::regular10());
    group.feedback->setWordWrap(true);
    column->addWidget(group.feedback);
    return group;
}
