# SPDX-License-Identifier: GPL-3.0-or-later
target_sources(calvora_capture PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/dumpentry.h ${CMAKE_CURRENT_LIST_DIR}/dumpentry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dumppayload.h ${CMAKE_CURRENT_LIST_DIR}/dumppayload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dumpserver.h ${CMAKE_CURRENT_LIST_DIR}/dumpserver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/phpserialized.h ${CMAKE_CURRENT_LIST_DIR}/phpserialized.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symfonydump.h ${CMAKE_CURRENT_LIST_DIR}/symfonydump.cpp)
