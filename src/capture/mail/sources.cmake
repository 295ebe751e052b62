# SPDX-License-Identifier: GPL-3.0-or-later
target_sources(calvora_capture PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/mailtext.h ${CMAKE_CURRENT_LIST_DIR}/mailtext.cpp
    ${CMAKE_CURRENT_LIST_DIR}/email.h ${CMAKE_CURRENT_LIST_DIR}/email.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mimeparser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mimetext.h ${CMAKE_CURRENT_LIST_DIR}/mimetext.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smtpsession.h ${CMAKE_CURRENT_LIST_DIR}/smtpsession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mailrecordjson.h ${CMAKE_CURRENT_LIST_DIR}/mailrecordjson.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mailrecordwriter.cpp ${CMAKE_CURRENT_LIST_DIR}/jsonescapes.h
    ${CMAKE_CURRENT_LIST_DIR}/mailfile.h ${CMAKE_CURRENT_LIST_DIR}/mailfile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mailfilewrite.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mailfileinplace.h ${CMAKE_CURRENT_LIST_DIR}/mailfilestored.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mailfiletidy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mailrepair.h ${CMAKE_CURRENT_LIST_DIR}/mailrepair.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mailstore.h ${CMAKE_CURRENT_LIST_DIR}/mailstore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mailstoresaving.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mailstorearrivals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mailstoreearly.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mailstorerepair.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mailcatcher.h ${CMAKE_CURRENT_LIST_DIR}/mailcatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sendstring.h ${CMAKE_CURRENT_LIST_DIR}/sendstring.cpp)
