# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_test(tst_dumppayload SOURCES capture/tst_dumppayload.cpp LABELS unit)
calvora_add_test(tst_dumpserver SOURCES capture/tst_dumpserver.cpp capture/dumpwebhookclient.h
                 capture/phpdumps.h LIBS calvora_cli LABELS unit)
calvora_add_test(tst_symfonydump SOURCES capture/tst_symfonydump.cpp LABELS unit)
