// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <QCoroTask>

class Desktop;
class ErrorPresenter;

// Opens a project folder in Visual Studio Code: through its installed desktop entry when there
// is one, else through the `code` command on the search path. Failures become error toasts whose
// action opens the logs.
namespace VSCodeLauncher {

inline const QString notFoundTitle = QStringLiteral("Visual Studio Code Not Found");
inline const QString notFoundMessage = QStringLiteral(
    "Install Visual Studio Code, or install its 'code' shell command from the VS Code Command "
    "Palette.");
inline const QString failedTitle = QStringLiteral("Could Not Open VS Code");
constexpr double timeoutSeconds = 15;

// Done once the editor was asked and, through the `code` command, once that command ended and
// a failure was shown; callers that only start the editor need not wait for it.
QCoro::Task<void> openFolder(Desktop &desktop, ErrorPresenter &presenter, QString folder);

} // namespace VSCodeLauncher
