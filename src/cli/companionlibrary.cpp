// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/companionlibrary.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

std::string executableFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return {};
    const std::string file(path, size_t(length));
    return file.substr(0, file.rfind('/'));
}

} // namespace

void *CompanionLibrary::find(const char *fileName, const char *name, std::string &error)
{
    const std::string folder = executableFolder();
    if (folder.empty()) {
        error = std::string("cannot find the executable's folder: ") + std::strerror(errno);
        return nullptr;
    }
    const std::string library = folder + '/' + fileName;
    // Every symbol bound now: a library that does not fit fails here, with a message, rather
    // than part-way through what it was loaded for.
    void *handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = ::dlerror();
        return nullptr;
    }
    void *function = ::dlsym(handle, name);
    if (!function)
        error = library + " has no function " + name;
    return function;
}
