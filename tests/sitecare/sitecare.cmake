# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_test(tst_sitedoctor SOURCES sitecare/tst_sitedoctor.cpp
    LIBS calvora_sitecare LABELS unit)
calvora_add_test(tst_sqliterestorepoint SOURCES sitecare/tst_sqliterestorepoint.cpp
    LIBS calvora_sitecare LABELS unit)
calvora_add_test(tst_sitemigrationlinks SOURCES sitecare/tst_sitemigrationlinks.cpp
    LIBS calvora_sitecare LABELS unit)
calvora_add_test(tst_siteaudit SOURCES sitecare/tst_siteaudit.cpp
    LIBS calvora_sitecare calvora_test_sitesfixture LABELS unit TIMEOUT 300)
calvora_add_test(tst_sitesnapshots SOURCES sitecare/tst_sitesnapshots.cpp support/journalholder.cpp
    LIBS calvora_sitecare calvora_test_sitesfixture LABELS unit TIMEOUT 300)
calvora_add_test(tst_sitemigration SOURCES sitecare/tst_sitemigration.cpp
    LIBS calvora_sitecare calvora_test_sitesfixture LABELS unit)
calvora_add_test(tst_sitecareviews SOURCES sitecare/tst_sitecareviews.cpp
    LIBS calvora_sitecare_views calvora_test_sitesfixture LABELS ui UI TIMEOUT 300)
