# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_test(tst_laraveltoolsmanager SOURCES projects/tst_laraveltoolsmanager.cpp
    LIBS calvora_projects LABELS unit)
calvora_add_test(tst_projectworkermanager SOURCES projects/tst_projectworkermanager.cpp
    LIBS calvora_projects LABELS unit)
# Killed in the middle, a program that keeps a worker shows what its end leaves running.
add_dependencies(tst_projectworkermanager calvora-test-abandoner)
target_compile_definitions(tst_projectworkermanager PRIVATE
    CALVORA_TEST_ABANDONER="$<TARGET_FILE:calvora-test-abandoner>")
calvora_add_test(tst_projectlaunchplan SOURCES projects/tst_projectlaunchplan.cpp
    LIBS calvora_projects LABELS unit)
calvora_add_test(tst_projectsessionmanager SOURCES projects/tst_projectsessionmanager.cpp
    LIBS calvora_projects LABELS unit)
calvora_add_test(tst_projectsessionview SOURCES projects/tst_projectsessionview.cpp
    LIBS calvora_projects_views LABELS ui UI)
calvora_add_test(tst_projecthealthscanner SOURCES projects/tst_projecthealthscanner.cpp
    LIBS calvora_projects LABELS unit)
calvora_add_test(tst_projectcreator SOURCES projects/tst_projectcreator.cpp
    projects/composerfixture.h projects/composerfixture.cpp
    LIBS calvora_projects LABELS unit)
calvora_add_test(tst_projectdashboardview SOURCES projects/tst_projectdashboardview.cpp
    LIBS calvora_projects_views calvora_test_sitesfixture LABELS ui UI)
calvora_add_test(tst_projecttemplatesview SOURCES projects/tst_projecttemplatesview.cpp
    LIBS calvora_projects_views calvora_test_sitesfixture LABELS ui UI)
calvora_add_test(tst_projectsessionstack SOURCES projects/tst_projectsessionstack.cpp
    ${calvora_service_stack} LIBS ${calvora_service_libs} LABELS stack TIMEOUT 300)
calvora_add_test(tst_newprojectsession SOURCES e2e/tst_newprojectsession.cpp
    ${calvora_service_stack} LIBS ${calvora_service_libs} calvora_projects_views LABELS e2e UI
    TIMEOUT 300)
