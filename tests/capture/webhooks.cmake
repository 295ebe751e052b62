# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_test(tst_webhookrequest SOURCES capture/tst_webhookrequest.cpp LABELS unit)
calvora_add_test(tst_webhookreceiver SOURCES capture/tst_webhookreceiver.cpp
                 capture/dumpwebhookclient.h LABELS unit)
