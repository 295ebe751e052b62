# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_fuzzer(fuzz_mimeparser
    SOURCES ${PROJECT_SOURCE_DIR}/src/capture/mail/email.cpp
        ${PROJECT_SOURCE_DIR}/src/capture/mail/mimeparser.cpp
        ${PROJECT_SOURCE_DIR}/src/capture/mail/mimetext.cpp
        ${PROJECT_SOURCE_DIR}/src/capture/mail/mailtext.cpp
        ${PROJECT_SOURCE_DIR}/src/capture/mail/mailrecordjson.cpp
        ${PROJECT_SOURCE_DIR}/src/capture/mail/mailrecordwriter.cpp
        ${PROJECT_SOURCE_DIR}/src/capture/mail/mailfile.cpp
        ${PROJECT_SOURCE_DIR}/src/capture/mail/mailfilewrite.cpp
        ${PROJECT_SOURCE_DIR}/src/capture/mail/mailfilestored.cpp
        ${PROJECT_SOURCE_DIR}/src/platform/randomids.cpp fuzz_mimeparser.cpp)
calvora_add_fuzzer(fuzz_smtpsession
    SOURCES ${PROJECT_SOURCE_DIR}/src/capture/mail/smtpsession.cpp
        ${PROJECT_SOURCE_DIR}/src/platform/memorypages.cpp fuzz_smtpsession.cpp)
