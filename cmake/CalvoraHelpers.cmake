# SPDX-License-Identifier: GPL-3.0-or-later
# Build helpers shared by every module and test folder.

# calvora_add_module(NAME SOURCES ... [LIBS ...])
# A static library for one subsystem or for its views.
function(calvora_add_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC calvora_common ${ARG_LIBS})
endfunction()

# calvora_add_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [UI] [DBUS] [TIMEOUT s])
# One Qt Test executable registered with CTest. UI tests run on the offscreen
# platform, on a screen of 1600x1000; DBUS tests run inside a private session bus (dbus-run-session).
function(calvora_add_test name)
    cmake_parse_arguments(ARG "UI;DBUS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE calvora_test_support calvora_test_harness_marker ${ARG_LIBS})
    if(ARG_DBUS)
        find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
        add_test(NAME ${name} COMMAND ${DBUS_RUN_SESSION} -- $<TARGET_FILE:${name}>)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    # The harness marker puts every shared instance into a private temporary
    # folder of the test process, away from the user's real settings.
    set(env "CALVORA_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}/tests" "XCTestConfigurationFilePath=ctest")
    # On a desktop's screen, not the offscreen platform's 800x600, which windows are now kept
    # within.
    if(ARG_UI)
        list(APPEND env
             "QT_QPA_PLATFORM=offscreen:configfile=${PROJECT_SOURCE_DIR}/tests/data/screens/desktop.json")
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${env}"
                         TIMEOUT ${ARG_TIMEOUT})
    # A stack or database test runs servers beside itself (nginx with its workers, PHP-FPM
    # pools, database servers): it counts for two of the parallel slots.
    if("stack" IN_LIST ARG_LABELS OR "db" IN_LIST ARG_LABELS)
        set_tests_properties(${name} PROPERTIES PROCESSORS 2)
    endif()
endfunction()

# calvora_match_function_timeouts()
# Qt Test ends a program whose test function (in Qt 6.4 with all its data rows) runs past its own
# watchdog, five minutes unless QTEST_FUNCTION_TIMEOUT says otherwise, whatever CTest allows the
# program. Every test of the calling folder gets the watchdog at its CTest time limit, so that
# the limit set beside the test is the one that holds. Called once all tests are registered, so
# that tests copied or changed after calvora_add_test() get it too. The sanitizers' build runs
# several times slower: its limits are three times as long.
function(calvora_match_function_timeouts)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        get_test_property(${test} TIMEOUT timeout)
        if(NOT timeout)
            set(timeout 120)
        endif()
        if(CALVORA_SANITIZE)
            math(EXPR timeout "${timeout} * 3")
        endif()
        set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout})
        get_test_property(${test} ENVIRONMENT env)
        if(NOT env)
            set(env)
        endif()
        list(FILTER env EXCLUDE REGEX "^QTEST_FUNCTION_TIMEOUT=")
        math(EXPR milliseconds "${timeout} * 1000")
        list(APPEND env "QTEST_FUNCTION_TIMEOUT=${milliseconds}")
        set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}")
    endforeach()
endfunction()

# calvora_run_first(TEST)
# TEST runs before every other test of the calling folder, also when only some of them are
# chosen (ctest -R, -L), and they run only once it has passed: a check of the machine that names
# every problem at once, instead of many tests failing for one of them.
function(calvora_run_first first)
    set_tests_properties(${first} PROPERTIES FIXTURES_SETUP ${first})
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        if(NOT test STREQUAL first)
            set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED ${first})
        endif()
    endforeach()
endfunction()
