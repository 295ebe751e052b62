# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_dbbrowser
    SOURCES bench_dbbrowser.cpp ../tests/sites/databaseservers.cpp
    LIBS calvora_test_browserfixture calvora_dbbrowser_views)
target_include_directories(bench_dbbrowser PRIVATE ${PROJECT_SOURCE_DIR}/tests/sites
    ${PROJECT_SOURCE_DIR}/tests/databases)
