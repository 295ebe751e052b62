# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_cli SOURCES bench_cli.cpp LIBS calvora_common Qt6::Core)
# The floor the commands are measured against; run by bench_cli, not a benchmark of its own.
add_executable(bench_cli_floor EXCLUDE_FROM_ALL bench_cli_floor.cpp)
target_link_libraries(bench_cli_floor PRIVATE calvora_common Qt6::Core)
target_compile_definitions(bench_cli PRIVATE CALVORA_EXECUTABLE="$<TARGET_FILE:Calvora>"
    CALVORA_BENCH_FLOOR="$<TARGET_FILE:bench_cli_floor>")
add_dependencies(bench_cli Calvora bench_cli_floor)
