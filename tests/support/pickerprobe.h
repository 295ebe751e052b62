// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QTimer>

#include <functional>

// Runs `open`, which shows a modal file or folder picker, and answers the folder the picker
// showed when it came up; the picker is cancelled at once. Empty when none came up within ten
// seconds (any modal window is then closed, so that `open` returns).
inline QString folderShownByPicker(const std::function<void()> &open)
{
    QString shown;
    const QDeadlineTimer deadline(10000);
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            shown = dialog->directory().absolutePath();
            dialog->reject();
        } else if (modal && deadline.hasExpired()) {
            modal->close();
        }
    });
    poll.start();
    open();
    return shown;
}
