# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_diagnostics SOURCES bench_diagnostics.cpp
    LIBS calvora_diagnostics calvora_updates)
target_compile_definitions(bench_diagnostics PRIVATE CALVORA_EXECUTABLE="$<TARGET_FILE:Calvora>")
add_dependencies(bench_diagnostics Calvora calvora_selftestcommand)
