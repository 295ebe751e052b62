# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_settings
    SOURCES bench_settings.cpp
        ${PROJECT_SOURCE_DIR}/tests/services/servicestack.h
        ${PROJECT_SOURCE_DIR}/tests/services/servicestack.cpp
    LIBS calvora_settings_views calvora_services calvora_sites calvora_capture calvora_databases
        calvora_projects calvora_provisioning calvora_tools calvora_test_support)
target_include_directories(bench_settings PRIVATE ${PROJECT_SOURCE_DIR}/tests/services)
# The stack's helper manager looks for the root helper beside the benchmark: services.cmake
# already puts it in this folder.
