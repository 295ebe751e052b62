# SPDX-License-Identifier: GPL-3.0-or-later
# Xdebug and SPX: texts and tables, the cards, and both tools on a real stack.
calvora_add_test(tst_debuggingtexts SOURCES debugging/tst_debuggingtexts.cpp
    LIBS calvora_debugging LABELS unit)
calvora_add_test(tst_debuggercards SOURCES debugging/tst_debuggercards.cpp
    LIBS calvora_debugging_views LABELS ui UI)
