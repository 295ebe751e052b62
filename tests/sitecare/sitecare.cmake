# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_test(tst_sitedoctor SOURCES sitecare/tst_sitedoctor.cpp
    LIBS calvora_sitecare LABELS unit)
calvora_add_test(tst_sqliterestorepoint SOURCES sitecare/tst_sqliterestorepoint.cpp
    LIBS calvora_sitecare LABELS db)
calvora_add_test(tst_sitemigrationlinks SOURCES sitecare/tst_sitemigrationlinks.cpp
    LIBS calvora_sitecare LABELS unit)
