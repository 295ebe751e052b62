# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_team SOURCES bench_team.cpp ../tests/team/gitrepo.cpp
    LIBS calvora_team calvora_test_support)
