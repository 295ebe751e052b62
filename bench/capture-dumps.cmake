# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_capturelisteners SOURCES bench_capturelisteners.cpp LIBS calvora_capture)
# The loopback clients of the listener tests.
target_include_directories(bench_capturelisteners PRIVATE ${CMAKE_SOURCE_DIR}/tests)
