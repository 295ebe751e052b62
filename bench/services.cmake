# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_services
    SOURCES bench_services.cpp
        ${PROJECT_SOURCE_DIR}/tests/services/servicestack.h
        ${PROJECT_SOURCE_DIR}/tests/services/servicestack.cpp
    LIBS calvora_services calvora_test_support)
target_include_directories(bench_services PRIVATE ${PROJECT_SOURCE_DIR}/tests/services)
# The root helper beside the benchmark, where the stack's helper manager looks for it.
file(GENERATE OUTPUT "$<TARGET_FILE_DIR:bench_services>/calvora-root-helper"
     INPUT "${PROJECT_SOURCE_DIR}/src/webstack/roothelper/calvora-root-helper")
