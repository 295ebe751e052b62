# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_services
    SOURCES bench_services.cpp webstack/readyprobe.h webstack/readyprobe.cpp
    LIBS calvora_test_servicestack)
target_include_directories(bench_services PRIVATE ${PROJECT_SOURCE_DIR}/tests/services
    ${CMAKE_CURRENT_SOURCE_DIR})
# The root helper beside the benchmark, where the stack's helper manager looks for it.
file(GENERATE OUTPUT "$<TARGET_FILE_DIR:bench_services>/calvora-root-helper"
     INPUT "${PROJECT_SOURCE_DIR}/src/webstack/roothelper/calvora-root-helper")
