# SPDX-License-Identifier: GPL-3.0-or-later
# The start-up benchmark's anchor: an empty Qt window, built like the application.
add_executable(bench_trivialwindow EXCLUDE_FROM_ALL trivialwindow.cpp)
target_link_libraries(bench_trivialwindow PRIVATE calvora_common Qt6::Widgets)

calvora_add_bench(bench_startup SOURCES bench_startup.cpp storedmail.h storedmail.cpp
    runningapp.h runningapp.cpp
    LIBS calvora_common calvora_capture calvora_core calvora_platform Qt6::Core)
add_dependencies(bench_startup Calvora bench_trivialwindow)
target_compile_definitions(bench_startup PRIVATE CALVORA_EXECUTABLE="$<TARGET_FILE:Calvora>"
    TRIVIAL_WINDOW_EXECUTABLE="$<TARGET_FILE:bench_trivialwindow>")
