// SPDX-License-Identifier: GPL-3.0-or-later
#include "updatefeed.h"

#include <cstdio>

// The feed's address and key, a NUL byte between them.
int main()
{
    std::fputs(calvoraUpdateFeedUrl, stdout);
    std::fputc('\0', stdout);
    std::fputs(calvoraUpdatePublicKey, stdout);
    return 0;
}
