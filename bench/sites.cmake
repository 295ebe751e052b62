# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_sites SOURCES bench_sites.cpp ../tests/sites/sitesfixture.cpp
    LIBS calvora_sites calvora_sitefollowers calvora_test_support)
target_include_directories(bench_sites PRIVATE ${PROJECT_SOURCE_DIR}/tests/sites)
