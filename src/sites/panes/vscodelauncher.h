// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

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

void openFolder(Desktop &desktop, ErrorPresenter &presenter, const QString &folder);

} // namespace VSCodeLauncher
