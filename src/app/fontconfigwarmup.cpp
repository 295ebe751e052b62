// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/fontconfigwarmup.h"

#include <fontconfig/fontconfig.h>

// Loads fontconfig on a thread of its own, which wait() joins.
FontconfigWarmUp::FontconfigWarmUp()
    : m_thread([] { FcInit(); })
{ }

FontconfigWarmUp::~FontconfigWarmUp()
{
    // Destroying a std::thread that is still joinable would terminate the program.
    wait();
}

void FontconfigWarmUp::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}
