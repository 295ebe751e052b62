# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_mail SOURCES bench_mail.cpp bench_mail_application.cpp mailbench.h
    peakmemory.h storedmail.h storedmail.cpp runningapp.h runningapp.cpp
    LIBS calvora_capture calvora_capture_views calvora_core calvora_platform)
add_dependencies(bench_mail Calvora)
target_compile_definitions(bench_mail PRIVATE CALVORA_EXECUTABLE="$<TARGET_FILE:Calvora>")
