# SPDX-License-Identifier: GPL-3.0-or-later
# Team stack files and git worktrees.
calvora_add_test(tst_teamstackfile SOURCES team/tst_teamstackfile.cpp LIBS calvora_team LABELS unit)
add_library(calvora_test_team STATIC team/teamfixture.h team/teamfixture.cpp)
target_link_libraries(calvora_test_team PUBLIC calvora_test_servicestack calvora_team)
calvora_add_test(tst_teamimport SOURCES team/tst_teamimport.cpp LIBS calvora_test_team
    LABELS stack TIMEOUT 300)
add_library(calvora_test_gitrepo STATIC team/gitrepo.h team/gitrepo.cpp)
target_link_libraries(calvora_test_gitrepo PUBLIC calvora_test_support)
calvora_add_test(tst_gitworktrees SOURCES team/tst_gitworktrees.cpp
    LIBS calvora_test_gitrepo calvora_test_servicestack calvora_team LABELS unit)
calvora_add_test(tst_teamviews SOURCES team/tst_teamviews.cpp
    LIBS calvora_test_team calvora_test_gitrepo calvora_team_views LABELS ui UI TIMEOUT 300)
calvora_add_test(tst_worktreecreation SOURCES team/tst_worktreecreation.cpp
    LIBS calvora_test_gitrepo calvora_test_servicestack calvora_team LABELS stack TIMEOUT 300)
calvora_add_test(tst_teamflow SOURCES team/tst_teamflow.cpp
    LIBS calvora_shell calvora_test_gitrepo ${calvora_service_libs} LABELS e2e UI TIMEOUT 300)
# Every change that reloads nginx, followed at once by a request, on the real stack: nine stacks
# started one after another, which a machine loaded past its cores may keep busy for longer than
# ten minutes. The limit only catches a hang.
calvora_add_test(tst_reloadanswers SOURCES e2e/tst_reloadanswers.cpp
    LIBS calvora_test_team calvora_test_gitrepo LABELS e2e TIMEOUT 1200)
set_tests_properties(tst_reloadanswers PROPERTIES RESOURCE_LOCK xdebug_client_port)
