# SPDX-License-Identifier: GPL-3.0-or-later
target_sources(calvora_sites PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/calvorayamlconfig.h ${CMAKE_CURRENT_LIST_DIR}/calvorayamlconfig.cpp
    ${CMAKE_CURRENT_LIST_DIR}/phpversionpin.h ${CMAKE_CURRENT_LIST_DIR}/phpversionpin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/siteprojecttype.h ${CMAKE_CURRENT_LIST_DIR}/siteprojecttype.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sitemanager.h ${CMAKE_CURRENT_LIST_DIR}/sitemanager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sitescan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sitenames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sitewatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sitelinking.cpp)
