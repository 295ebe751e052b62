# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_test(tst_toolspane SOURCES app/tst_toolspane.cpp
    LIBS calvora_app_views LABELS ui UI)
calvora_add_test(tst_aboutpane SOURCES app/tst_aboutpane.cpp
    LIBS calvora_app_views LABELS ui UI)
