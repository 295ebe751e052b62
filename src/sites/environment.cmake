# SPDX-License-Identifier: GPL-3.0-or-later
target_sources(calvora_sites PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/databaseprovisioning.h
    ${CMAKE_CURRENT_LIST_DIR}/databaseprovisioning.cpp
    ${CMAKE_CURRENT_LIST_DIR}/envfiles.h
    ${CMAKE_CURRENT_LIST_DIR}/envfiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/siteenvironmentmanager.h
    ${CMAKE_CURRENT_LIST_DIR}/siteenvironmentmanager.cpp)
