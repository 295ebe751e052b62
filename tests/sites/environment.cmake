# SPDX-License-Identifier: GPL-3.0-or-later
# The environment editor's model, database provisioning and the database services it reads.
calvora_add_test(tst_siteenvironmentmanager SOURCES sites/tst_siteenvironmentmanager.cpp
    LIBS calvora_sites LABELS unit)
calvora_add_test(tst_siteenvironmentprovisioning SOURCES sites/tst_siteenvironmentprovisioning.cpp
    LIBS calvora_sites LABELS unit)
calvora_add_test(tst_databaseprovisioning
    SOURCES sites/tst_databaseprovisioning.cpp sites/databaseservers.h sites/databaseservers.cpp
    LIBS calvora_sites LABELS db TIMEOUT 600)
# Real database servers take turns with the database services' own tests.
set_tests_properties(tst_databaseprovisioning PROPERTIES RESOURCE_LOCK database_service_processes)
