// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>

class ErrorPresenter;
class ToastOverlayView;

// The main window. It is the one window that shows toasts: the overlay sits in
// its bottom-trailing corner above whatever the window holds.
class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(ErrorPresenter &presenter, QWidget *parent = nullptr);

private:
    ToastOverlayView *m_toasts = nullptr;
};
