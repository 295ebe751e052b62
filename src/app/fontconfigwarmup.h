// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <thread>

// Fontconfig reads its configuration and its font caches when a font is first needed, which is
// when the main window is built: 5-25 ms on the way to the first frame, the more the busier the
// machine. A thread started before the application connects to the display does that meanwhile.
// Qt's font database then uses fontconfig from the main thread alone, once wait() has returned.
class FontconfigWarmUp final
{
public:
    FontconfigWarmUp();
    ~FontconfigWarmUp();
    FontconfigWarmUp(const FontconfigWarmUp &) = delete;
    FontconfigWarmUp &operator=(const FontconfigWarmUp &) = delete;

    // Returns once the configuration is loaded; call before the first font is used.
    void wait();

private:
    std::thread m_thread;
};
