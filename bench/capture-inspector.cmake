# SPDX-License-Identifier: GPL-3.0-or-later
calvora_add_bench(bench_accesslog SOURCES bench_accesslog.cpp peakmemory.h LIBS calvora_capture)
