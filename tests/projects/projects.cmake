# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_test(tst_laraveltoolsmanager SOURCES projects/tst_laraveltoolsmanager.cpp
    LIBS calvora_projects LABELS unit)
