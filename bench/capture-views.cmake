# SPDX-License-Identifier: GPL-3.0-or-later
# The capture windows' hot paths; runs nginx through the tests' service stack.
if(TARGET calvora_test_servicestack)
    find_package(Qt6 6.4 REQUIRED COMPONENTS WebEngineWidgets)
    calvora_add_bench(bench_capturewindows SOURCES bench_capturewindows.cpp
        LIBS calvora_capture_views calvora_test_servicestack Qt6::WebEngineWidgets)
endif()
