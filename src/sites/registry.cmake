# SPDX-License-Identifier: GPL-3.0-or-later
target_sources(calvora_sites PRIVATE ${CMAKE_CURRENT_LIST_DIR}/registryplaceholder.cpp)
