# SPDX-License-Identifier: GPL-3.0-or-later
# The support bundle and its window.
calvora_add_test(tst_redaction SOURCES diagnostics/tst_redaction.cpp diagnostics/plantedtexts.h
    diagnostics/plantedtexts.cpp LIBS calvora_diagnostics LABELS unit)
calvora_add_test(tst_diagnostics SOURCES diagnostics/tst_diagnostics.cpp diagnostics/plantedtexts.h
    diagnostics/plantedtexts.cpp sites/recordingdesktop.h LIBS calvora_diagnostics LABELS unit)
calvora_add_test(tst_diagnosticsview SOURCES diagnostics/tst_diagnosticsview.cpp
    sites/recordingdesktop.h ${calvora_service_stack}
    LIBS calvora_diagnostics_views ${calvora_service_libs} LABELS ui UI TIMEOUT 300)
