# SPDX-License-Identifier: GPL-3.0-or-later
# A site registry on a temporary folder, shared by the tests of the sites, compiled once.
add_library(calvora_test_sitesfixture STATIC sites/sitesfixture.h sites/sitesfixture.cpp)
target_link_libraries(calvora_test_sitesfixture PUBLIC calvora_test_support calvora_sites
    calvora_sitefollowers)
calvora_add_test(tst_phpversionpin SOURCES sites/tst_phpversionpin.cpp
    LIBS calvora_sites LABELS unit)
calvora_add_test(tst_calvorayamlconfig SOURCES sites/tst_calvorayamlconfig.cpp
    LIBS calvora_sites LABELS unit)
# A quarter of a minute on an idle machine, near the default two minutes under load.
calvora_add_test(tst_sitemanager SOURCES sites/tst_sitemanager.cpp
    LIBS calvora_test_sitesfixture LABELS unit TIMEOUT 300)
calvora_add_test(tst_sitemanager_operations SOURCES sites/tst_sitemanager_operations.cpp
    LIBS calvora_test_sitesfixture LABELS unit)
calvora_add_test(tst_sitemanager_watching SOURCES sites/tst_sitemanager_watching.cpp
    LIBS calvora_test_sitesfixture LABELS unit)
calvora_add_test(tst_sitemanager_stack SOURCES sites/tst_sitemanager_stack.cpp
    LIBS calvora_test_sitesfixture LABELS stack TIMEOUT 240)
