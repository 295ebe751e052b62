# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_test(tst_urlscheme SOURCES app/tst_urlscheme.cpp sites/sitesfixture.h
    sites/sitesfixture.cpp LIBS calvora_shell calvora_sites LABELS unit)
calvora_add_test(tst_shellparts SOURCES app/tst_shellparts.cpp LIBS calvora_shell
    LABELS ui UI)
