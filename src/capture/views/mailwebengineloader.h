// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/views/mailhtmlview.h"

#include <QString>
#include <QStringList>

class MailWebEngine;

// Finds and loads the web engine module the first time an HTML mail is shown, and makes the
// mail detail pane's HTML views with it. Nothing of the engine is loaded or started before.
namespace MailWebEngineLoader {

// What the engine needs of the application object before it is made (shared graphics
// contexts), for a program that holds the engine itself. Links nothing of the engine. Without
// it, engine() makes the shared context when it first loads the engine.
void prepareApplication();

// Where the module is looked for, in order: beside the executable, then where this build put it.
QStringList candidatePaths();
// The loaded engine; null when no candidate could be loaded, with the reason in `error`.
MailWebEngine *engine(QString *error = nullptr);

// HTML views on the engine; where it cannot be loaded, a view that says so.
MailHtmlViewFactory factory();

} // namespace MailWebEngineLoader
