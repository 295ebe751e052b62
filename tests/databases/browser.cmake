# SPDX-License-Identifier: GPL-3.0-or-later
# The database browser: its parsers and guards, SQLite files, real MariaDB and PostgreSQL
# servers, sites, Web Adminer through nginx and PHP-FPM, and its views.
add_library(calvora_test_browserfixture STATIC
    databases/browserfixture.h databases/browserfixture.cpp)
target_link_libraries(calvora_test_browserfixture PUBLIC calvora_test_sitesfixture
    calvora_dbbrowser)

calvora_add_test(tst_envfile SOURCES databases/tst_envfile.cpp
    LIBS calvora_dbbrowser LABELS unit)
calvora_add_test(tst_querysafety SOURCES databases/tst_querysafety.cpp
    LIBS calvora_dbbrowser LABELS unit)
calvora_add_test(tst_serveroutput SOURCES databases/tst_serveroutput.cpp
    LIBS calvora_dbbrowser LABELS unit)
calvora_add_test(tst_dbbrowser_sqlite SOURCES databases/tst_dbbrowser_sqlite.cpp
    LIBS calvora_test_browserfixture LABELS unit)
calvora_add_test(tst_dbbrowser_servers
    SOURCES databases/tst_dbbrowser_servers.cpp databases/browserservers.h
        databases/browserservers.cpp sites/databaseservers.h sites/databaseservers.cpp
    LIBS calvora_test_browserfixture LABELS db TIMEOUT 600)
calvora_add_test(tst_dbbrowser_site SOURCES databases/tst_dbbrowser_site.cpp
    LIBS calvora_test_browserfixture calvora_database_testbed LABELS unit)
calvora_add_test(tst_dbbrowser_openingui SOURCES databases/tst_dbbrowser_openingui.cpp
    LIBS calvora_test_browserfixture LABELS unit)
calvora_add_test(tst_webadminer
    SOURCES databases/tst_webadminer.cpp sites/databaseservers.h sites/databaseservers.cpp
    LIBS calvora_test_browserfixture LABELS stack TIMEOUT 600)
calvora_add_test(tst_erdiagramlayout SOURCES databases/tst_erdiagramlayout.cpp
    LIBS calvora_dbbrowser_views LABELS unit)
calvora_add_test(tst_databasebrowserview SOURCES databases/tst_databasebrowserview.cpp
    LIBS calvora_test_browserfixture calvora_dbbrowser_views LABELS ui UI)
calvora_add_test(tst_dbbrowser_reading
    SOURCES databases/tst_dbbrowser_reading.cpp databases/browserservers.h
        databases/browserservers.cpp sites/databaseservers.h sites/databaseservers.cpp
    LIBS calvora_test_browserfixture LABELS db TIMEOUT 600)
calvora_add_test(tst_dbbrowser_rights
    SOURCES databases/tst_dbbrowser_rights.cpp databases/browserservers.h
        databases/browserservers.cpp sites/databaseservers.h sites/databaseservers.cpp
    LIBS calvora_test_browserfixture LABELS db TIMEOUT 600)
calvora_add_test(tst_dbbrowser_mariadb
    SOURCES databases/tst_dbbrowser_mariadb.cpp databases/browserservers.h
        databases/browserservers.cpp sites/databaseservers.h sites/databaseservers.cpp
    LIBS calvora_test_browserfixture LABELS db TIMEOUT 600)
calvora_add_test(tst_dbbrowser_boundary
    SOURCES databases/tst_dbbrowser_boundary.cpp databases/browserservers.h
        databases/browserservers.cpp sites/databaseservers.h sites/databaseservers.cpp
    LIBS calvora_test_browserfixture LABELS db TIMEOUT 600)
calvora_add_test(tst_dbbrowser_readers
    SOURCES databases/tst_dbbrowser_readers.cpp databases/browserservers.h
        databases/browserservers.cpp sites/databaseservers.h sites/databaseservers.cpp
    LIBS calvora_test_browserfixture LABELS db TIMEOUT 600)
