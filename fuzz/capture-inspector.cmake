# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_fuzzer(fuzz_accesslogline
    SOURCES
        ${PROJECT_SOURCE_DIR}/src/capture/inspector/httprequest.cpp
        ${PROJECT_SOURCE_DIR}/src/capture/inspector/accesslogparser.cpp
        ${PROJECT_SOURCE_DIR}/src/capture/inspector/requestfilters.cpp
        ${PROJECT_SOURCE_DIR}/src/capture/inspector/requestsite.cpp
        ${PROJECT_SOURCE_DIR}/src/platform/randomids.cpp
        fuzz_accesslogline.cpp)
