# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_cli SOURCES bench_cli.cpp LIBS calvora_common Qt6::Core)
target_compile_definitions(bench_cli PRIVATE CALVORA_EXECUTABLE="$<TARGET_FILE:Calvora>")
add_dependencies(bench_cli Calvora)
