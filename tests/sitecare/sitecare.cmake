# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_test(tst_sitedoctor SOURCES sitecare/tst_sitedoctor.cpp
    LIBS calvora_sitecare LABELS unit)
