# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_test(tst_generalsettings SOURCES settings/tst_generalsettings.cpp
    LIBS calvora_settings LABELS unit)
