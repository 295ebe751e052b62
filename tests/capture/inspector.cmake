# SPDX-License-Identifier: GPL-3.0-or-later
# The request inspector: log parser, tail, filters and replay.
calvora_add_test(tst_accesslogparser SOURCES capture/tst_accesslogparser.cpp
    LIBS calvora_capture LABELS unit)
calvora_add_test(tst_accesslogtail SOURCES capture/tst_accesslogtail.cpp
    LIBS calvora_capture LABELS unit)
calvora_add_test(tst_requestfilters SOURCES capture/tst_requestfilters.cpp
    LIBS calvora_capture LABELS unit)
calvora_add_test(tst_requestreplay SOURCES capture/tst_requestreplay.cpp
    LIBS calvora_capture LABELS unit)
calvora_add_test(tst_accesslognginx SOURCES capture/tst_accesslognginx.cpp
    LIBS calvora_capture calvora_webstack LABELS stack)
# Replays of both tools to sites of a real stack, with no resolver for the local domain.
calvora_add_test(tst_replaystack SOURCES capture/tst_replaystack.cpp
    LIBS calvora_test_sitesfixture calvora_test_emptyresolver LABELS stack TIMEOUT 300)
