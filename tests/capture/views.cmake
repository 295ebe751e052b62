# SPDX-License-Identifier: GPL-3.0-or-later
# The windows of the catchers. Only tst_mailwebview starts the web engine, which is slow to
# come up; the others give the mailbox a plain stand-in for its HTML view.
calvora_add_test(tst_maildocument SOURCES capture/views/tst_maildocument.cpp
    LIBS calvora_capture_views LABELS unit)
find_package(Qt6 6.4 REQUIRED COMPONENTS WebEngineWidgets)
calvora_add_test(tst_mailwebview SOURCES capture/views/tst_mailwebview.cpp
    LIBS calvora_mail_webengine calvora_capture_views LABELS ui UI TIMEOUT 300)
calvora_add_test(tst_mailboxview SOURCES capture/views/tst_mailboxview.cpp
    capture/smtptestclient.h capture/smtptestclient.cpp
    LIBS calvora_capture_views LABELS ui UI)
calvora_add_test(tst_dumpsview SOURCES capture/views/tst_dumpsview.cpp capture/dumpwebhookclient.h
    LIBS calvora_capture_views calvora_test_sitesfixture LABELS ui UI)
calvora_add_test(tst_requestinspectorview SOURCES capture/views/tst_requestinspectorview.cpp
    LIBS calvora_capture_views calvora_test_servicestack LABELS stack UI TIMEOUT 300)
calvora_add_test(tst_webhookreceiverview SOURCES capture/views/tst_webhookreceiverview.cpp
    capture/dumpwebhookclient.h
    LIBS calvora_capture_views calvora_test_servicestack LABELS stack UI TIMEOUT 300)
