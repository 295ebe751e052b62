# SPDX-License-Identifier: GPL-3.0-or-later
target_sources(calvora_capture PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/webhookentry.h ${CMAKE_CURRENT_LIST_DIR}/webhookentry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/webhookrequest.h ${CMAKE_CURRENT_LIST_DIR}/webhookrequest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/webhookreceiver.h ${CMAKE_CURRENT_LIST_DIR}/webhookreceiver.cpp)
