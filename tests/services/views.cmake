# SPDX-License-Identifier: GPL-3.0-or-later
set(calvora_service_view_libs calvora_services_views ${calvora_service_libs})
calvora_add_test(tst_servicespaneview SOURCES services/tst_servicespaneview.cpp
    services/viewtesthelpers.h ${calvora_service_stack}
    LIBS ${calvora_service_view_libs} LABELS ui UI TIMEOUT 300)
calvora_add_test(tst_logviewer SOURCES services/tst_logviewer.cpp
    services/viewtesthelpers.h ${calvora_service_stack}
    LIBS ${calvora_service_view_libs} LABELS ui UI)
foreach(view_test tst_servicespaneview tst_logviewer)
    target_compile_definitions(${view_test} PRIVATE
        CALVORA_VIEW_GRAB_DIR="${CMAKE_CURRENT_BINARY_DIR}")
endforeach()
