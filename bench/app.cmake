# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_startup SOURCES bench_startup.cpp LIBS calvora_common Qt6::Core)
add_dependencies(bench_startup Calvora)
target_compile_definitions(bench_startup PRIVATE CALVORA_EXECUTABLE="$<TARGET_FILE:Calvora>")
