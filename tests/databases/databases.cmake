# SPDX-License-Identifier: GPL-3.0-or-later
# The database services: the manager's logic, its servers (fake ones and the distribution's
# real ones), installation, and the Databases section with the "services" window.
add_executable(calvora-fake-server databases/fakeserver.cpp)
target_link_libraries(calvora-fake-server PRIVATE calvora_common)

add_library(calvora_database_testbed STATIC
    databases/databasetestbed.h databases/databasetestbed.cpp)
target_link_libraries(calvora_database_testbed PUBLIC calvora_test_support calvora_databases)
add_dependencies(calvora_database_testbed calvora-fake-server)

calvora_add_test(tst_databasemanager SOURCES databases/tst_databasemanager.cpp
    LIBS calvora_database_testbed LABELS unit)
calvora_add_test(tst_serverreadiness SOURCES databases/tst_serverreadiness.cpp
    LIBS calvora_databases LABELS unit)
calvora_add_test(tst_databaseprocesses SOURCES databases/tst_databaseprocesses.cpp
    LIBS calvora_database_testbed LABELS unit TIMEOUT 300)
calvora_add_test(tst_databaseinstall SOURCES databases/tst_databaseinstall.cpp
    LIBS calvora_database_testbed calvora_projects LABELS unit TIMEOUT 300)
calvora_add_test(tst_databaseservers SOURCES databases/tst_databaseservers.cpp
    LIBS calvora_database_testbed calvora_shell LABELS db TIMEOUT 600)
calvora_add_test(tst_databaseviews SOURCES databases/tst_databaseviews.cpp
    LIBS calvora_database_testbed calvora_databases_views LABELS ui UI TIMEOUT 300)
# A discovery counts any process of a service's name on the machine: these tests start such
# processes (stand-ins and real servers) and look for them, so they take turns.
set_tests_properties(tst_databasemanager tst_databaseprocesses tst_databaseinstall
    tst_databaseservers tst_databaseviews PROPERTIES RESOURCE_LOCK database_service_processes)
