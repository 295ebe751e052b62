# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_sitelist SOURCES bench_sitelist.cpp ../tests/sites/sitesfixture.cpp
    LIBS calvora_sites_views calvora_test_support)
target_include_directories(bench_sitelist PRIVATE ${PROJECT_SOURCE_DIR}/tests/sites)
