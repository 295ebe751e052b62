# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_projects
    SOURCES bench_projects.cpp
        ${PROJECT_SOURCE_DIR}/tests/projects/composerfixture.h
        ${PROJECT_SOURCE_DIR}/tests/projects/composerfixture.cpp
    LIBS calvora_projects_views calvora_test_support)
target_include_directories(bench_projects PRIVATE ${PROJECT_SOURCE_DIR}/tests/projects)
