# SPDX-License-Identifier: GPL-3.0-or-later
# The command-line mode: its pure parts in-process, and every command through
# the real executable started as `calvora` / `calvora-cli`.
calvora_add_test(tst_clisupport SOURCES cli/tst_clisupport.cpp LIBS calvora_cli LABELS unit)

# On a private session bus, where the test plays the file manager.
calvora_add_test(tst_cli
    SOURCES cli/tst_cli.cpp cli/clisandbox.h cli/clisandbox.cpp
        cli/fakefilemanager.h cli/fakefilemanager.cpp
    LIBS calvora_servingrecord LABELS e2e DBUS TIMEOUT 300)
target_compile_definitions(tst_cli PRIVATE CALVORA_EXECUTABLE="$<TARGET_FILE:Calvora>")
add_dependencies(tst_cli Calvora)

# What the executable makes of the words after a command: usage, help, passed-over arguments.
calvora_add_test(tst_cliarguments
    SOURCES cli/tst_cliarguments.cpp cli/clisandbox.h cli/clisandbox.cpp
    LIBS calvora_servingrecord LABELS e2e TIMEOUT 300)
target_compile_definitions(tst_cliarguments PRIVATE CALVORA_EXECUTABLE="$<TARGET_FILE:Calvora>")
add_dependencies(tst_cliarguments Calvora)

# use, php, composer and artisan, and the child they run.
calvora_add_test(tst_clitoolchain
    SOURCES cli/tst_clitoolchain.cpp cli/clisandbox.h cli/clisandbox.cpp
    LIBS calvora_servingrecord LABELS e2e)
target_compile_definitions(tst_clitoolchain PRIVATE CALVORA_EXECUTABLE="$<TARGET_FILE:Calvora>")
add_dependencies(tst_clitoolchain Calvora)

# The command link that install and uninstall look after.
calvora_add_test(tst_clilink
    SOURCES cli/tst_clilink.cpp cli/clisandbox.h cli/clisandbox.cpp
    LIBS calvora_servingrecord LABELS e2e)
target_compile_definitions(tst_clilink PRIVATE CALVORA_EXECUTABLE="$<TARGET_FILE:Calvora>")
add_dependencies(tst_clilink Calvora)

# A running registry's verdict on its sites, as the executable's commands tell it.
calvora_add_test(tst_cliserving
    SOURCES cli/tst_cliserving.cpp cli/clisandbox.h cli/clisandbox.cpp
    LIBS calvora_test_sitesfixture calvora_servingrecord LABELS stack TIMEOUT 240)
target_compile_definitions(tst_cliserving PRIVATE CALVORA_EXECUTABLE="$<TARGET_FILE:Calvora>")
add_dependencies(tst_cliserving Calvora)

# How the executable is put together: what a command loads, and the windowed start's library.
calvora_add_test(tst_clistartup
    SOURCES cli/tst_clistartup.cpp cli/clisandbox.h cli/clisandbox.cpp
    LIBS calvora_servingrecord LABELS e2e)
target_compile_definitions(tst_clistartup PRIVATE CALVORA_EXECUTABLE="$<TARGET_FILE:Calvora>")
add_dependencies(tst_clistartup Calvora)

# The self-test runner and its suites, in-process.
calvora_add_test(tst_selftestrunner SOURCES cli/tst_selftestrunner.cpp LIBS calvora_selftest
    LABELS unit)
calvora_add_test(tst_selftestsuites SOURCES cli/tst_selftestsuites.cpp LIBS calvora_selftest
    LABELS unit)
