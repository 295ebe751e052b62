// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ondemandlibrary.h"

#include <dlfcn.h>

// Loads a shared library once, at the first request, and resolves functions in it by name.
// Construction only stores the pointers it is given, so the strings must outlive the object.
// loadError() does the loading under a once flag and keeps the outcome, and address() goes through
// it before each lookup.
OnDemandLibrary::OnDemandLibrary(const char *fileName, const char *title,
                                 std::initializer_list<const char *> functions)
    : m_fileName(fileName)
    , m_title(title)
    , m_functions(functions)
{ }

const std::optional<QString> &OnDemandLibrary::loadError()
{
    std::call_once(m_once, [this] {
        const QString named = QString::fromUtf8(m_title) + QStringLiteral(" (")
            + QString::fromUtf8(m_fileName) + u')';
        // Kept apart from the global names: nothing loaded later binds to it by accident.
        void *handle = ::dlopen(m_fileName, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            m_error = named + QStringLiteral(" cannot be loaded: ")
                + QString::fromLocal8Bit(::dlerror());
            // A normal return completes the once flag: the failure is kept and loading is not
            // tried again.
            return;
        }
        for (const char *function : m_functions) {
            if (!::dlsym(handle, function)) {
                m_error = named + QStringLiteral(" is too old or damaged: it has no ")
                    + QString::fromUtf8(function) + u'.';
                ::dlclose(handle);
                return;
            }
        }
        // Set only after each listed function was found, so m_handle stays null whenever m_error
        // is set.
        m_handle = handle;
    });
    return m_error;
}

void *OnDemandLibrary::address(const char *name)
{
    if (const std::optional<QString> &error = loadError())
        qFatal("%s", qPrintable(*error));
    void *found = ::dlsym(m_handle, name);
    if (!found)
        qFatal("%s (%s) has no %s", m_title, m_fileName, name);
    return found;
}
