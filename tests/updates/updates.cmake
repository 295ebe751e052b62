# SPDX-License-Identifier: GPL-3.0-or-later
# The updater against a loopback HTTPS feed.
add_library(calvora_test_updatefixture STATIC updates/updatefixture.h updates/updatefixture.cpp)
target_link_libraries(calvora_test_updatefixture PUBLIC calvora_test_support)
calvora_add_test(tst_updatemanager SOURCES updates/tst_updatemanager.cpp
    LIBS calvora_updates calvora_test_updatefixture LABELS unit TIMEOUT 300)
calvora_add_test(tst_updatetrust SOURCES updates/tst_updatetrust.cpp
    LIBS calvora_updates calvora_test_updatefixture LABELS unit)
