# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_databases SOURCES bench_databases.cpp
    LIBS calvora_database_testbed)
target_include_directories(bench_databases PRIVATE ${PROJECT_SOURCE_DIR}/tests/databases)
add_dependencies(bench_databases calvora-fake-server)
target_compile_definitions(bench_databases PRIVATE
    CALVORA_FAKE_SERVER="$<TARGET_FILE:calvora-fake-server>")
calvora_add_bench(bench_dbbrowser
    SOURCES bench_dbbrowser.cpp ../tests/sites/databaseservers.cpp
    LIBS calvora_test_browserfixture calvora_dbbrowser_views)
target_include_directories(bench_dbbrowser PRIVATE ${PROJECT_SOURCE_DIR}/tests/sites
    ${PROJECT_SOURCE_DIR}/tests/databases)
