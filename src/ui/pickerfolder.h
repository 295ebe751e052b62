// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Where a folder or file picker opens: `preferred` when it is an existing folder, else the
// home folder. A dialog given no folder opens in the process's working folder, which is
// wherever the application happened to be started from (often "/").
QString pickerStartFolder(const QString &preferred = {});
