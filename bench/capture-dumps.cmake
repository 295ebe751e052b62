# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_capturelisteners SOURCES bench_capturelisteners.cpp LIBS calvora_capture)
