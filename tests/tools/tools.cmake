# SPDX-License-Identifier: GPL-3.0-or-later
# The Tinker console, its snippet library, public tunnels and the sharing card.
calvora_add_test(tst_tinkerscript SOURCES tools/tst_tinkerscript.cpp LIBS calvora_tools
    LABELS unit)
calvora_add_test(tst_tinkersnippets SOURCES tools/tst_tinkersnippets.cpp LIBS calvora_tools
    LABELS unit)
calvora_add_test(tst_tinkerrun SOURCES tools/tst_tinkerrun.cpp LIBS calvora_tools
    LABELS stack TIMEOUT 240)
calvora_add_test(tst_tunnelmanager SOURCES tools/tst_tunnelmanager.cpp tools/tunnelstub.h
    LIBS calvora_tools LABELS unit)
calvora_add_test(tst_tinkerconsole SOURCES tools/tst_tinkerconsole.cpp
    LIBS calvora_tools_views calvora_test_sitesfixture LABELS ui UI TIMEOUT 240)
calvora_add_test(tst_publicsharing SOURCES tools/tst_publicsharing.cpp tools/tunnelstub.h
    LIBS calvora_tools_views LABELS ui UI)
# The windowed application's object with a tunnel, ended by a quit or killed.
add_executable(calvora-tunnel-host tools/tunnelhost.cpp)
target_link_libraries(calvora-tunnel-host PRIVATE calvora_shell)
calvora_add_test(tst_tunnellifetime SOURCES tools/tst_tunnellifetime.cpp tools/tunnelstub.h
    LABELS e2e)
add_dependencies(tst_tunnellifetime calvora-tunnel-host)
target_compile_definitions(tst_tunnellifetime PRIVATE
    CALVORA_TUNNEL_HOST="$<TARGET_FILE:calvora-tunnel-host>")
