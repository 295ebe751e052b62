# SPDX-License-Identifier: GPL-3.0-or-later
# The updater against a loopback HTTPS feed.
add_library(calvora_test_updatefixture STATIC updates/updatefixture.h updates/updatefixture.cpp)
target_link_libraries(calvora_test_updatefixture PUBLIC calvora_test_support calvora_updates)
calvora_add_test(tst_updatemanager SOURCES updates/tst_updatemanager.cpp
    LIBS calvora_updates calvora_test_updatefixture LABELS unit TIMEOUT 300)
# A feed that answers too slowly ends the check with a reason.
calvora_add_test(tst_updatepace SOURCES updates/tst_updatepace.cpp
    LIBS calvora_updates calvora_test_updatefixture LABELS unit)
calvora_add_test(tst_updatetrust SOURCES updates/tst_updatetrust.cpp
    LIBS calvora_updates calvora_test_updatefixture LABELS unit)
# A release as it is made: the install folder, the feed's settings in the build, the archive of
# scripts/package-release.sh installed and updated.
calvora_add_test(tst_release SOURCES updates/tst_release.cpp
    LIBS calvora_updates calvora_capture_views calvora_test_updatefixture LABELS e2e TIMEOUT 300)
add_dependencies(tst_release Calvora calvora_desktop calvora_filemanager calvora_selftestcommand
    calvora-mailwebview)
target_compile_definitions(tst_release PRIVATE
    CALVORA_BUILD_DIR="${PROJECT_BINARY_DIR}" CALVORA_CMAKE_COMMAND="${CMAKE_COMMAND}"
    CALVORA_CXX_COMPILER="${CMAKE_CXX_COMPILER}")
