# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_projects SOURCES bench_projects.cpp LIBS calvora_projects)
