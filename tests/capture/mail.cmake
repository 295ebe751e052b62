# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_test(tst_mimeparser SOURCES capture/tst_mimeparser.cpp LIBS calvora_capture
    LABELS unit)
calvora_add_test(tst_smtpsession SOURCES capture/tst_smtpsession.cpp LIBS calvora_capture
    LABELS unit)
calvora_add_test(tst_mailstore SOURCES capture/tst_mailstore.cpp capture/mailstoretestdata.h
    LIBS calvora_capture LABELS unit)
calvora_add_test(tst_mailstorebodies SOURCES capture/tst_mailstorebodies.cpp
    capture/mailstoretestdata.h LIBS calvora_capture LABELS unit)
calvora_add_test(tst_mailsenders SOURCES capture/tst_mailsenders.cpp
    capture/mailstoretestdata.h LIBS calvora_capture LABELS unit)
calvora_add_test(tst_mailfile SOURCES capture/tst_mailfile.cpp capture/mailfiletestdata.h
    LIBS calvora_capture LABELS unit)
calvora_add_test(tst_mailfileinplace SOURCES capture/tst_mailfileinplace.cpp
    capture/mailfiletestdata.h capture/largemailfile.h LIBS calvora_capture LABELS unit)
calvora_add_test(tst_mailfileroom SOURCES capture/tst_mailfileroom.cpp
    capture/mailfiletestdata.h capture/largemailfile.h LIBS calvora_capture LABELS unit)
calvora_add_test(tst_mailtext SOURCES capture/tst_mailtext.cpp LIBS calvora_capture LABELS unit)
calvora_add_test(tst_mailcatcher SOURCES capture/tst_mailcatcher.cpp capture/killablechild.h
    capture/smtptestclient.h capture/smtptestclient.cpp LIBS calvora_capture LABELS stack)
calvora_add_test(tst_mailload SOURCES capture/tst_mailload.cpp capture/smtptestclient.h
    capture/smtptestclient.cpp LIBS calvora_capture LABELS stack TIMEOUT 180)
calvora_add_test(tst_mailrefusals SOURCES capture/tst_mailrefusals.cpp capture/smtptestclient.h
    capture/smtptestclient.cpp LIBS calvora_capture LABELS stack)
calvora_add_test(tst_mailrepair SOURCES capture/tst_mailrepair.cpp capture/killablechild.h
    capture/smtptestclient.h capture/smtptestclient.cpp LIBS calvora_capture LABELS stack)
