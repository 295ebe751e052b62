# SPDX-License-Identifier: GPL-3.0-or-later
# The site lists, the site row, the parked list and the environment editor.
calvora_add_test(tst_sitelists SOURCES sites/tst_sitelists.cpp
    sites/recordingdesktop.h
    LIBS calvora_sites_views calvora_test_sitesfixture LABELS ui UI)
calvora_add_test(tst_siterowview SOURCES sites/tst_siterowview.cpp
    sites/recordingdesktop.h
    LIBS calvora_sites_views calvora_test_sitesfixture LABELS ui UI)
calvora_add_test(tst_parkedsitesview SOURCES sites/tst_parkedsitesview.cpp
    LIBS calvora_sites_views calvora_test_sitesfixture LABELS ui UI)
calvora_add_test(tst_siteenvironmentview SOURCES sites/tst_siteenvironmentview.cpp
    LIBS calvora_sites_views LABELS ui UI)
