# SPDX-License-Identifier: GPL-3.0-or-later
# The real orchestrator stack that many tests build on, compiled once.
add_library(calvora_test_servicestack STATIC services/servicestack.h services/servicestack.cpp)
target_link_libraries(calvora_test_servicestack PUBLIC calvora_test_support calvora_services
    calvora_sites calvora_capture calvora_databases calvora_projects calvora_provisioning
    calvora_tools calvora_sitefollowers)
set(calvora_service_stack)
set(calvora_service_libs calvora_test_servicestack)
calvora_add_test(tst_loginitem SOURCES services/tst_loginitem.cpp
    LIBS calvora_services LABELS unit)
calvora_add_test(tst_servicetable SOURCES services/tst_servicetable.cpp ${calvora_service_stack}
    LIBS ${calvora_service_libs} LABELS unit)
calvora_add_test(tst_servicestartup SOURCES services/tst_servicestartup.cpp
    ${calvora_service_stack} LIBS ${calvora_service_libs} LABELS stack TIMEOUT 300)
calvora_add_test(tst_servicehealth SOURCES services/tst_servicehealth.cpp
    ${calvora_service_stack} LIBS ${calvora_service_libs} LABELS stack TIMEOUT 300)
# In a network namespace of its own: nginx serves on port 8080 there and the test loads and
# empties the redirect's table of that namespace only.
calvora_add_test(tst_portroute SOURCES services/tst_portroute.cpp ${calvora_service_stack}
    LIBS ${calvora_service_libs} LABELS stack TIMEOUT 300)
calvora_add_test(tst_foreignpidfiles SOURCES services/tst_foreignpidfiles.cpp
    ${calvora_service_stack} LIBS ${calvora_service_libs} LABELS stack TIMEOUT 300)
calvora_add_test(tst_applysettings SOURCES services/tst_applysettings.cpp
    ${calvora_service_stack} LIBS ${calvora_service_libs} LABELS stack TIMEOUT 300)
calvora_add_test(tst_localstack SOURCES e2e/tst_localstack.cpp ${calvora_service_stack}
    LIBS ${calvora_service_libs} LABELS e2e TIMEOUT 300)
calvora_add_test(tst_laravelproject SOURCES e2e/tst_laravelproject.cpp capture/phpdumps.h
    ${calvora_service_stack} LIBS ${calvora_service_libs} LABELS e2e TIMEOUT 300)
calvora_add_test(tst_phpmailers SOURCES e2e/tst_phpmailers.cpp ${calvora_service_stack}
    LIBS ${calvora_service_libs} LABELS e2e TIMEOUT 300)
# The distribution's WordPress on the stack's own MariaDB, which takes turns with the other tests
# that start database servers.
calvora_add_test(tst_wordpresssite SOURCES e2e/tst_wordpresssite.cpp ${calvora_service_stack}
    LIBS ${calvora_service_libs} LABELS e2e TIMEOUT 600)
set_tests_properties(tst_wordpresssite PROPERTIES RESOURCE_LOCK database_service_processes)
calvora_add_test(tst_systemuntouched SOURCES services/tst_systemuntouched.cpp
    ${calvora_service_stack} LIBS ${calvora_service_libs} LABELS stack UI TIMEOUT 300)
# Real database servers beside the stack: they take turns with the other tests that start them.
calvora_add_test(tst_ownserversrestart SOURCES services/tst_ownserversrestart.cpp
    LIBS ${calvora_service_libs} calvora_database_testbed LABELS db TIMEOUT 600)
set_tests_properties(tst_ownserversrestart PROPERTIES RESOURCE_LOCK database_service_processes)
