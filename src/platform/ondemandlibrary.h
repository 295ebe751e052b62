// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <initializer_list>
#include <mutex>
#include <optional>
#include <vector>

// A system library whose functions this program defines under their own names, each handing
// over to the library, which is loaded when the first feature that needs it starts rather than
// mapped at every start of the application. Every function the program calls is looked up as it
// loads: a library that loads serves every call that follows, and one that does not (missing,
// damaged, too old) says why where the feature starts, never part-way through.
class OnDemandLibrary final
{
public:
    // `fileName`: the versioned name the system's loader knows; `title`: the library in words
    // for the user ("The SQLite library"); `functions`: every one the program calls.
    OnDemandLibrary(const char *fileName, const char *title,
                    std::initializer_list<const char *> functions);
    OnDemandLibrary(const OnDemandLibrary &) = delete;
    OnDemandLibrary &operator=(const OnDemandLibrary &) = delete;

    // Loads it the first time (from any thread) and answers from then on: none when it is
    // loaded, else why it cannot be, for the user.
    const std::optional<QString> &loadError();

    // The function `name` of the library, which a feature start has found loadable. Reached
    // before that, a call ends the program with the reason: no feature may skip the check.
    template<typename Function>
    Function function(const char *name)
    {
        return reinterpret_cast<Function>(address(name));
    }

private:
    void *address(const char *name);

    const char *m_fileName;
    const char *m_title;
    std::vector<const char *> m_functions;
    std::once_flag m_once;
    void *m_handle = nullptr;
    std::optional<QString> m_error;
};
