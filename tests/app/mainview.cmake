# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_test(tst_mainview SOURCES app/tst_mainview.cpp ${calvora_service_stack}
    LIBS calvora_mainview ${calvora_service_libs} LABELS ui UI TIMEOUT 300)
target_compile_definitions(tst_mainview PRIVATE CALVORA_VIEW_GRAB_DIR="${CMAKE_CURRENT_BINARY_DIR}")
