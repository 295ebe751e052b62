# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_test(tst_menubar SOURCES app/tst_menubar.cpp ${calvora_service_stack}
    LIBS calvora_menubar ${calvora_service_libs} LABELS ui UI TIMEOUT 300)
target_compile_definitions(tst_menubar PRIVATE CALVORA_VIEW_GRAB_DIR="${CMAKE_CURRENT_BINARY_DIR}")
