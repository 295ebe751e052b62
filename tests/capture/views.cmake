# SPDX-License-Identifier: GPL-3.0-or-later
# The windows of the catchers. Only tst_mailwebview starts the web engine, which is slow to
# come up; the others give the mailbox a plain stand-in for its HTML view.
calvora_add_test(tst_maildocument SOURCES capture/views/tst_maildocument.cpp
    LIBS calvora_capture_views LABELS unit)
find_package(Qt6 6.4 REQUIRED COMPONENTS WebEngineWidgets)
calvora_add_test(tst_mailwebview SOURCES capture/views/tst_mailwebview.cpp
    LIBS calvora_mail_webengine calvora_capture_views LABELS ui UI TIMEOUT 300)
if(CALVORA_SANITIZE)
    # The web engine's own code deletes an object through a pointer to a smaller type when a
    # page goes away (every frame of the report lies in libQt6WebEngineCore): that one check is
    # left out for the program that runs it, every other one stays.
    set_tests_properties(tst_mailwebview PROPERTIES
        ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::new_delete_type_mismatch=0")
endif()
calvora_add_test(tst_mailboxview SOURCES capture/views/tst_mailboxview.cpp
    capture/smtptestclient.h capture/smtptestclient.cpp
    LIBS calvora_capture_views LABELS ui UI)
calvora_add_test(tst_dumpsview SOURCES capture/views/tst_dumpsview.cpp capture/dumpwebhookclient.h
    capture/phpdumps.h
    LIBS calvora_capture_views calvora_test_sitesfixture LABELS ui UI)
calvora_add_test(tst_requestinspectorview SOURCES capture/views/tst_requestinspectorview.cpp
    LIBS calvora_capture_views calvora_test_servicestack LABELS stack UI TIMEOUT 300)
calvora_add_test(tst_webhookreceiverview SOURCES capture/views/tst_webhookreceiverview.cpp
    capture/dumpwebhookclient.h
    LIBS calvora_capture_views calvora_test_servicestack LABELS stack UI TIMEOUT 300)
