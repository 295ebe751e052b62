# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_test(tst_urlscheme SOURCES app/tst_urlscheme.cpp
    LIBS calvora_shell calvora_test_sitesfixture LABELS unit)
calvora_add_test(tst_shellparts SOURCES app/tst_shellparts.cpp LIBS calvora_shell
    LABELS ui UI)
calvora_add_test(tst_calvoraapp SOURCES app/tst_calvoraapp.cpp LIBS calvora_shell
    LABELS ui UI)
calvora_add_test(tst_applaunch SOURCES app/tst_applaunch.cpp LABELS e2e TIMEOUT 120)
add_dependencies(tst_applaunch Calvora)
target_compile_definitions(tst_applaunch PRIVATE CALVORA_EXECUTABLE="$<TARGET_FILE:Calvora>")
calvora_add_test(tst_firstrun SOURCES app/tst_firstrun.cpp ${calvora_service_stack}
    LIBS calvora_shell ${calvora_service_libs} LABELS e2e UI TIMEOUT 300)
# What the foot, the tray and the table say of a real nginx, PHP-FPM and dnsmasq.
calvora_add_test(tst_stackstates SOURCES app/tst_stackstates.cpp ${calvora_service_stack}
    LIBS calvora_shell ${calvora_service_libs} LABELS stack UI TIMEOUT 300)
# Links opened from the desktop, on a private session bus.
calvora_add_test(tst_desktoplinks SOURCES app/tst_desktoplinks.cpp LIBS calvora_shell
    LABELS e2e DBUS TIMEOUT 120)
add_dependencies(tst_desktoplinks Calvora)
target_compile_definitions(tst_desktoplinks PRIVATE CALVORA_EXECUTABLE="$<TARGET_FILE:Calvora>")
calvora_add_test(tst_trayicon SOURCES app/tst_trayicon.cpp LIBS calvora_shell LABELS ui UI)
# Every window and section at its default size and a larger font, in both schemes and after a
# switch between them, and the site pane's steadiness: on a 1600×1000 screen, and again on a
# 1280×800 one at 125 %.
calvora_add_test(tst_windowlayout SOURCES app/tst_windowlayout.cpp
    LIBS calvora_shell calvora_test_gitrepo
    LABELS ui UI TIMEOUT 1200)
set(screens ${PROJECT_SOURCE_DIR}/tests/data/screens)
get_test_property(tst_windowlayout ENVIRONMENT layout_env)
list(FILTER layout_env EXCLUDE REGEX "^QT_QPA_PLATFORM=")
set_tests_properties(tst_windowlayout PROPERTIES ENVIRONMENT
    "${layout_env};QT_QPA_PLATFORM=offscreen:configfile=${screens}/1600x1000.json")
add_test(NAME tst_windowlayout_small COMMAND tst_windowlayout)
set_tests_properties(tst_windowlayout_small PROPERTIES LABELS "ui" TIMEOUT 1200 ENVIRONMENT
    "${layout_env};QT_QPA_PLATFORM=offscreen:configfile=${screens}/1280x800.json;QT_SCALE_FACTOR=1.25")
# The real executable and the assembled windows on a headless Wayland compositor (and offscreen),
# on a private session bus where no tray host answers.
add_executable(calvora-test-windowsprobe ${PROJECT_SOURCE_DIR}/tests/e2e/windowsprobe.cpp)
target_link_libraries(calvora-test-windowsprobe PRIVATE calvora_shell calvora_test_harness_marker)
calvora_add_test(tst_waylandstart SOURCES e2e/tst_waylandstart.cpp LABELS e2e DBUS TIMEOUT 300)
add_dependencies(tst_waylandstart Calvora calvora-test-windowsprobe)
target_compile_definitions(tst_waylandstart PRIVATE CALVORA_EXECUTABLE="$<TARGET_FILE:Calvora>"
    WINDOWS_PROBE="$<TARGET_FILE:calvora-test-windowsprobe>")
