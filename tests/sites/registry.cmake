# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_test(tst_phpversionpin SOURCES sites/tst_phpversionpin.cpp
    LIBS calvora_sites LABELS unit)
calvora_add_test(tst_calvorayamlconfig SOURCES sites/tst_calvorayamlconfig.cpp
    LIBS calvora_sites LABELS unit)
calvora_add_test(tst_sitemanager SOURCES sites/tst_sitemanager.cpp
    sites/sitesfixture.h sites/sitesfixture.cpp
    LIBS calvora_sites LABELS unit)
calvora_add_test(tst_sitemanager_operations SOURCES sites/tst_sitemanager_operations.cpp
    sites/sitesfixture.h sites/sitesfixture.cpp
    LIBS calvora_sites LABELS unit)
calvora_add_test(tst_sitemanager_watching SOURCES sites/tst_sitemanager_watching.cpp
    sites/sitesfixture.h sites/sitesfixture.cpp
    LIBS calvora_sites LABELS unit)
calvora_add_test(tst_sitemanager_stack SOURCES sites/tst_sitemanager_stack.cpp
    sites/sitesfixture.h sites/sitesfixture.cpp
    LIBS calvora_sites LABELS stack TIMEOUT 240)
