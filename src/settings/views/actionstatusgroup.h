// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QLabel;
class QPushButton;
class QString;
class QWidget;

// The body of a settings group that changes something on the system: a line that explains it, a
// status line with the button that acts beside it, and under them a line for what the last action
// said, which its owner fills, colours and shows.
struct ActionStatusGroup
{
    // A status that wraps takes the row's room beside the button; one on a single line takes its
    // text's width and leaves the room between them empty.
    enum class Status { singleLine, wraps };

    // Lays the group out in `owner`, which has no layout yet.
    static ActionStatusGroup build(QWidget *owner, const QString &explanation, Status status);

    QLabel *explanation = nullptr;
    QLabel *status = nullptr;
    QPushButton *button = nullptr;
    QLabel *feedback = nullptr;
};
