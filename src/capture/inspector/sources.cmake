# SPDX-License-Identifier: GPL-3.0-or-later
target_sources(calvora_capture PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/httprequest.h ${CMAKE_CURRENT_LIST_DIR}/httprequest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accesslogparser.h ${CMAKE_CURRENT_LIST_DIR}/accesslogparser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accesslogtail.h ${CMAKE_CURRENT_LIST_DIR}/accesslogtail.cpp
    ${CMAKE_CURRENT_LIST_DIR}/requestfilters.h ${CMAKE_CURRENT_LIST_DIR}/requestfilters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/requestsite.h ${CMAKE_CURRENT_LIST_DIR}/requestsite.cpp
    ${CMAKE_CURRENT_LIST_DIR}/requestreplay.h ${CMAKE_CURRENT_LIST_DIR}/requestreplay.cpp
    ${CMAKE_CURRENT_LIST_DIR}/requestinspector.h ${CMAKE_CURRENT_LIST_DIR}/requestinspector.cpp)
# A replay target must be a host name nginx would accept.
target_link_libraries(calvora_capture PUBLIC calvora_webstack)
