# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_test(tst_generalsettings SOURCES settings/tst_generalsettings.cpp
    LIBS calvora_settings LABELS unit)
calvora_add_test(tst_phpinstallations SOURCES settings/tst_phpinstallations.cpp
    LIBS calvora_settings LABELS unit)
calvora_add_test(tst_settingsviews SOURCES settings/tst_settingsviews.cpp
    services/viewtesthelpers.h LIBS calvora_settings_views ${calvora_service_libs}
    LABELS ui UI TIMEOUT 300)
target_compile_definitions(tst_settingsviews PRIVATE
    CALVORA_VIEW_GRAB_DIR="${CMAKE_CURRENT_BINARY_DIR}")
calvora_add_test(tst_settingstabs SOURCES settings/tst_settingstabs.cpp
    services/viewtesthelpers.h LIBS calvora_settings_views ${calvora_service_libs}
    LABELS ui UI TIMEOUT 300)
target_compile_definitions(tst_settingstabs PRIVATE
    CALVORA_VIEW_GRAB_DIR="${CMAKE_CURRENT_BINARY_DIR}")
