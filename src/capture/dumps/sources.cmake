# SPDX-License-Identifier: GPL-3.0-or-later
target_sources(calvora_capture PRIVATE ${CMAKE_CURRENT_LIST_DIR}/placeholder.cpp)
