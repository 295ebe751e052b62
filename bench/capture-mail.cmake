# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_mail SOURCES bench_mail.cpp bench_mail_application.cpp
    bench_mail_search.cpp mailbench.h
    peakmemory.h storedmail.h storedmail.cpp runningapp.h runningapp.cpp syncedsink.h syncedsink.cpp
    postfixqueue.h postfixqueue.cpp anchorio.h anchorio.cpp baregroupcommit.h baregroupcommit.cpp
    diskalone.h diskalone.cpp
    windowkeys.h windowkeys.cpp mailboxtyping.h mailboxtyping.cpp
    ${PROJECT_SOURCE_DIR}/tests/capture/smtptestclient.h
    ${PROJECT_SOURCE_DIR}/tests/capture/smtptestclient.cpp
    LIBS calvora_capture calvora_capture_views calvora_core calvora_platform xcb)
target_include_directories(bench_mail PRIVATE ${PROJECT_SOURCE_DIR}/tests/capture)
add_dependencies(bench_mail Calvora)
target_compile_definitions(bench_mail PRIVATE CALVORA_EXECUTABLE="$<TARGET_FILE:Calvora>")
