// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// A library installed beside the executable, loaded only by the start that needs what it
// links (the windows, the session bus), so that the other starts never map those libraries.
// It is looked for in the executable's own folder (links followed), never on the library
// search path, and stays loaded once found.
namespace CompanionLibrary {

// The function `name` of the library `fileName`, or null with the reason in `error` when the
// library is missing, does not load, or lacks the function.
void *find(const char *fileName, const char *name, std::string &error);

template<typename Function>
Function find(const char *fileName, const char *name, std::string &error)
{
    return reinterpret_cast<Function>(find(fileName, name, error));
}

} // namespace CompanionLibrary
