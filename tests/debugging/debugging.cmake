# SPDX-License-Identifier: GPL-3.0-or-later
# Xdebug and SPX: texts and tables, the cards, and both tools on a real stack.
calvora_add_test(tst_debuggingtexts SOURCES debugging/tst_debuggingtexts.cpp
    LIBS calvora_debugging LABELS unit)
calvora_add_test(tst_siteprobe SOURCES debugging/tst_siteprobe.cpp
    LIBS calvora_debugging LABELS unit)
calvora_add_test(tst_debuggercards SOURCES debugging/tst_debuggercards.cpp
    LIBS calvora_debugging_views LABELS ui UI)
calvora_add_test(tst_xdebugstack SOURCES debugging/tst_xdebugstack.cpp
    LIBS calvora_test_sitesfixture calvora_test_emptyresolver LABELS stack TIMEOUT 300)
# Xdebug connects to the IDE on the fixed port 9003.
set_tests_properties(tst_xdebugstack PROPERTIES RESOURCE_LOCK xdebug_client_port)
# The extension's build takes minutes on a loaded machine.
calvora_add_test(tst_spxstack SOURCES debugging/tst_spxstack.cpp
    LIBS calvora_test_sitesfixture calvora_test_emptyresolver LABELS stack TIMEOUT 900)
calvora_add_test(tst_xdebuginstall SOURCES debugging/tst_xdebuginstall.cpp
    LIBS calvora_debugging LABELS unit)
