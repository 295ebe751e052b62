# SPDX-License-Identifier: GPL-3.0-or-later
# The updater against a loopback HTTPS feed.
calvora_add_test(tst_updatemanager SOURCES updates/tst_updatemanager.cpp
    LIBS calvora_updates LABELS unit TIMEOUT 300)
