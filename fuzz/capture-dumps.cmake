# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_fuzzer(fuzz_dumppayload
    SOURCES
        ${PROJECT_SOURCE_DIR}/src/capture/dumps/dumpentry.cpp
        ${PROJECT_SOURCE_DIR}/src/capture/dumps/dumppayload.cpp
        ${PROJECT_SOURCE_DIR}/src/capture/dumps/phpserialized.cpp
        ${PROJECT_SOURCE_DIR}/src/capture/dumps/symfonydump.cpp
        ${PROJECT_SOURCE_DIR}/src/platform/randomids.cpp
        fuzz_dumppayload.cpp)
calvora_add_fuzzer(fuzz_webhookrequest
    SOURCES
        ${PROJECT_SOURCE_DIR}/src/capture/webhooks/webhookentry.cpp
        ${PROJECT_SOURCE_DIR}/src/capture/webhooks/webhookrequest.cpp
        fuzz_webhookrequest.cpp)
