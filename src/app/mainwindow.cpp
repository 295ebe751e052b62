// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"

#include "ui/toastoverlayview.h"

MainWindow::MainWindow(ErrorPresenter &presenter, QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Calvora"));
    setCentralWidget(new QWidget(this));
    resize(960, 640);
    // Created after the central widget because Qt stacks later siblings on top, and the toasts
    // have to cover the content.
    m_toasts = new ToastOverlayView(presenter, this);
}
