// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/extensions/extensions.h"
#include "core/errorpresenter.h"
#include "ui/toastoverlayview.h"

// Wraps a widget builder so that each widget it makes also gets an overlay showing the shared
// presenter's toasts.
std::function<QWidget *()> Extensions::withToasts(std::function<QWidget *()> build)
{
    return [build = std::move(build)] {
        QWidget *view = build();
        new ToastOverlayView(ErrorPresenter::shared(), view);
        return view;
    };
}
