# SPDX-License-Identifier: GPL-3.0-or-later
# The Sites section and the site detail pane, on a registry and an orchestrator of their own.
# Two minutes on an idle machine, each function starting a stack of its own: a loaded one takes
# more than twice that.
calvora_add_test(tst_sitespane SOURCES sites/tst_sitespane.cpp ${calvora_service_stack}
    LIBS calvora_sites_panes calvora_projects_views ${calvora_service_libs} LABELS ui UI TIMEOUT 600)
target_compile_definitions(tst_sitespane PRIVATE
    CALVORA_VIEW_GRAB_DIR="${CMAKE_CURRENT_BINARY_DIR}")
