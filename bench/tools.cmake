# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_tinker SOURCES bench_tinker.cpp
    LIBS calvora_tools_views calvora_test_support)
