// SPDX-License-Identifier: GPL-3.0-or-later
// The archive library's calls that this program makes, each handing over to the library itself.
// Linked directly, it and the compression and XML libraries it needs were mapped and relocated at
// every start, before the first window, though only snapshots, the diagnostics bundle and updates
// read or write archives. The declarations come from the library's own headers, so that a call
// made here differs from the library's in nothing.
#include "core/archive/libarchiveondemand.h"

#include "platform/ondemandlibrary.h"

#include <archive.h>
#include <archive_entry.h>

namespace {

// Puts a function of the same C name in front of each library function the ZIP code calls, so that
// callers compiled against the library's headers land here. One shared library object, built when
// first needed, hands out the addresses; each function asks it once, keeps the address in a local
// static and passes arguments and result through unchanged. The address is called without a test,
// so loadError() has to be asked before the first archive call, as readListing() and writeFolder()
// do.
OnDemandLibrary &libarchive()
{
    // Being a local static, it is built by the first caller only, even when two threads arrive
    // together. The names match the functions below one for one; keep it so when one is added or
    // dropped, since the compiler compares no strings.
    static OnDemandLibrary library("libarchive.so.13", "The archive library (libarchive)",
                                   {"archive_entry_clear",
                                    "archive_entry_filetype",
                                    "archive_entry_free",
                                    "archive_entry_hardlink",
                                    "archive_entry_mtime",
                                    "archive_entry_mtime_is_set",
                                    "archive_entry_mtime_nsec",
                                    "archive_entry_new",
                                    "archive_entry_pathname",
                                    "archive_entry_pathname_utf8",
                                    "archive_entry_perm",
                                    "archive_entry_set_filetype",
                                    "archive_entry_set_mtime",
                                    "archive_entry_set_pathname",
                                    "archive_entry_set_perm",
                                    "archive_entry_set_size",
                                    "archive_entry_set_symlink",
                                    "archive_entry_size",
                                    "archive_entry_size_is_set",
                                    "archive_entry_symlink",
                                    "archive_error_string",
                                    "archive_read_data_block",
                                    "archive_read_free",
                                    "archive_read_new",
                                    "archive_read_next_header",
                                    "archive_read_open_filename",
                                    "archive_read_support_format_zip_seekable",
                                    "archive_write_close",
                                    "archive_write_data",
                                    "archive_write_free",
                                    "archive_write_header",
                                    "archive_write_new",
                                    "archive_write_open_fd",
                                    "archive_write_set_bytes_in_last_block",
                                    "archive_write_set_bytes_per_block",
                                    "archive_write_set_format_zip",
                                    "archive_write_zip_set_compression_deflate"});
    return library;
}

} // namespace

// A value is the text of the failure, which the ZIP code throws as its own ArchiveError; an empty
// optional lets it go on to the archive calls.
const std::optional<QString> &LibArchive::loadError()
{
    return libarchive().loadError();
}

extern "C" {

// C linkage keeps the symbol's plain name, which is what callers refer to. A signature that strays
// from the header's does not compile.
struct archive_entry *archive_entry_clear(struct archive_entry *arg1)
{
    // The pointer's type comes from the header's declaration of this very function, so the string
    // is the one part that has to be kept right by hand. The lookup runs on the first call; later
    // calls reuse the address.
    static const auto real
        = libarchive().function<decltype(&archive_entry_clear)>("archive_entry_clear");
    return real(arg1);
}

__LA_MODE_T archive_entry_filetype(struct archive_entry *arg1)
{
    static const auto real
        = libarchive().function<decltype(&archive_entry_filetype)>("archive_entry_filetype");
    return real(arg1);
}

// writeItems() gives this function's address to a unique_ptr as the deleter, so it is reached
// without a visible call.
void archive_entry_free(struct archive_entry *arg1)
{
    static const auto real
        = libarchive().function<decltype(&archive_entry_free)>("archive_entry_free");
    real(arg1);
}

// Null for anything but a hard link; entryOf() refuses an entry with a value here, whatever its
// type bits say.
const char *archive_entry_hardlink(struct archive_entry *arg1)
{
    static const auto real
        = libarchive().function<decltype(&archive_entry_hardlink)>("archive_entry_hardlink");
    return real(arg1);
}

time_t archive_entry_mtime(struct archive_entry *arg1)
{
    static const auto real
        = libarchive().function<decltype(&archive_entry_mtime)>("archive_entry_mtime");
    return real(arg1);
}

// Asked before the two time getters: without a recorded time, modifiedTime() returns none and the
// file keeps the time of its writing.
int archive_entry_mtime_is_set(struct archive_entry *arg1)
{
    static const auto real = libarchive().function<decltype(&archive_entry_mtime_is_set)>(
        "archive_entry_mtime_is_set");
    return real(arg1);
}

// Only the part below one second: for 1.5 seconds archive_entry_mtime() gives 1 and this gives
// 500000000.
long archive_entry_mtime_nsec(struct archive_entry *arg1)
{
    static const auto real
        = libarchive().function<decltype(&archive_entry_mtime_nsec)>("archive_entry_mtime_nsec");
    return real(arg1);
}

// The caller owns this entry and has to free it, unlike the ones archive_read_next_header() hands
// out, which belong to the reader.
struct archive_entry *archive_entry_new()
{
    static const auto real
        = libarchive().function<decltype(&archive_entry_new)>("archive_entry_new");
    return real();
}

// Can be null when the stored name does not convert to the locale's character set, so entryOf()
// has archive_entry_pathname_utf8() as its second try.
const char *archive_entry_pathname(struct archive_entry *arg1)
{
    static const auto real
        = libarchive().function<decltype(&archive_entry_pathname)>("archive_entry_pathname");
    return real(arg1);
}

const char *archive_entry_pathname_utf8(struct archive_entry *arg1)
{
    static const auto real = libarchive().function<decltype(&archive_entry_pathname_utf8)>(
        "archive_entry_pathname_utf8");
    return real(arg1);
}

__LA_MODE_T archive_entry_perm(struct archive_entry *arg1)
{
    static const auto real
        = libarchive().function<decltype(&archive_entry_perm)>("archive_entry_perm");
    return real(arg1);
}

void archive_entry_set_filetype(struct archive_entry *arg1, unsigned int arg2)
{
    static const auto real = libarchive().function<decltype(&archive_entry_set_filetype)>(
        "archive_entry_set_filetype");
    real(arg1, arg2);
}

void archive_entry_set_mtime(struct archive_entry *arg1, time_t arg2, long arg3)
{
    static const auto real
        = libarchive().function<decltype(&archive_entry_set_mtime)>("archive_entry_set_mtime");
    real(arg1, arg2, arg3);
}

void archive_entry_set_pathname(struct archive_entry *arg1, const char *arg2)
{
    static const auto real = libarchive().function<decltype(&archive_entry_set_pathname)>(
        "archive_entry_set_pathname");
    real(arg1, arg2);
}

void archive_entry_set_perm(struct archive_entry *arg1, __LA_MODE_T arg2)
{
    static const auto real
        = libarchive().function<decltype(&archive_entry_set_perm)>("archive_entry_set_perm");
    real(arg1, arg2);
}

// Has to be called before archive_write_header(), because the size is part of what that call
// announces.
void archive_entry_set_size(struct archive_entry *arg1, la_int64_t arg2)
{
    static const auto real
        = libarchive().function<decltype(&archive_entry_set_size)>("archive_entry_set_size");
    real(arg1, arg2);
}

void archive_entry_set_symlink(struct archive_entry *arg1, const char *arg2)
{
    static const auto real
        = libarchive().function<decltype(&archive_entry_set_symlink)>("archive_entry_set_symlink");
    real(arg1, arg2);
}

la_int64_t archive_entry_size(struct archive_entry *arg1)
{
    static const auto real
        = libarchive().function<decltype(&archive_entry_size)>("archive_entry_size");
    return real(arg1);
}

int archive_entry_size_is_set(struct archive_entry *arg1)
{
    static const auto real
        = libarchive().function<decltype(&archive_entry_size_is_set)>("archive_entry_size_is_set");
    return real(arg1);
}

const char *archive_entry_symlink(struct archive_entry *arg1)
{
    static const auto real
        = libarchive().function<decltype(&archive_entry_symlink)>("archive_entry_symlink");
    return real(arg1);
}

// Can be null when the library recorded no text, so Reader and Writer each keep a sentence of
// their own for that case.
const char *archive_error_string(struct archive *arg1)
{
    static const auto real
        = libarchive().function<decltype(&archive_error_string)>("archive_error_string");
    return real(arg1);
}

// Lends a pointer into the library's buffer instead of filling the caller's; it holds until the
// next read from this archive. Offsets may jump over a gap, which is why writeFile() writes by
// position.
int archive_read_data_block(struct archive *a, const void **buff, size_t *size, la_int64_t *offset)
{
    static const auto real
        = libarchive().function<decltype(&archive_read_data_block)>("archive_read_data_block");
    return real(a, buff, size, offset);
}

int archive_read_free(struct archive *arg1)
{
    static const auto real
        = libarchive().function<decltype(&archive_read_free)>("archive_read_free");
    return real(arg1);
}

struct archive *archive_read_new()
{
    static const auto real = libarchive().function<decltype(&archive_read_new)>("archive_read_new");
    return real();
}

int archive_read_next_header(struct archive *arg1, struct archive_entry **arg2)
{
    static const auto real
        = libarchive().function<decltype(&archive_read_next_header)>("archive_read_next_header");
    return real(arg1, arg2);
}

int archive_read_open_filename(struct archive *arg1, const char *_filename, size_t _block_size)
{
    static const auto real = libarchive().function<decltype(&archive_read_open_filename)>(
        "archive_read_open_filename");
    return real(arg1, _filename, _block_size);
}

// Reads the ZIP directory at the end of the file, so it needs input that can seek, which a file
// opened by name gives.
int archive_read_support_format_zip_seekable(struct archive *arg1)
{
    static const auto real
        = libarchive().function<decltype(&archive_read_support_format_zip_seekable)>(
            "archive_read_support_format_zip_seekable");
    return real(arg1);
}

// Writes the ZIP directory that ends the archive. Its result counts: a full disk may show itself
// only here.
int archive_write_close(struct archive *arg1)
{
    static const auto real
        = libarchive().function<decltype(&archive_write_close)>("archive_write_close");
    return real(arg1);
}

// Returns how many bytes it took, which can be fewer than offered, or a negative value on failure;
// Writer::data() loops for that reason.
la_ssize_t archive_write_data(struct archive *arg1, const void *arg2, size_t arg3)
{
    static const auto real
        = libarchive().function<decltype(&archive_write_data)>("archive_write_data");
    return real(arg1, arg2, arg3);
}

int archive_write_free(struct archive *arg1)
{
    static const auto real
        = libarchive().function<decltype(&archive_write_free)>("archive_write_free");
    return real(arg1);
}

int archive_write_header(struct archive *arg1, struct archive_entry *arg2)
{
    static const auto real
        = libarchive().function<decltype(&archive_write_header)>("archive_write_header");
    return real(arg1, arg2);
}

struct archive *archive_write_new()
{
    static const auto real
        = libarchive().function<decltype(&archive_write_new)>("archive_write_new");
    return real();
}

// The descriptor stays the caller's: writeFolder() still syncs and closes it after the archive is
// closed.
int archive_write_open_fd(struct archive *arg1, int _fd)
{
    static const auto real
        = libarchive().function<decltype(&archive_write_open_fd)>("archive_write_open_fd");
    return real(arg1, _fd);
}

int archive_write_set_bytes_in_last_block(struct archive *arg1, int bytes_in_last_block)
{
    static const auto real
        = libarchive().function<decltype(&archive_write_set_bytes_in_last_block)>(
            "archive_write_set_bytes_in_last_block");
    return real(arg1, bytes_in_last_block);
}

int archive_write_set_bytes_per_block(struct archive *arg1, int bytes_per_block)
{
    static const auto real = libarchive().function<decltype(&archive_write_set_bytes_per_block)>(
        "archive_write_set_bytes_per_block");
    return real(arg1, bytes_per_block);
}

// Chooses the format, so it comes before archive_write_zip_set_compression_deflate(), which fails
// on an archive of another format.
int archive_write_set_format_zip(struct archive *arg1)
{
    static const auto real = libarchive().function<decltype(&archive_write_set_format_zip)>(
        "archive_write_set_format_zip");
    return real(arg1);
}

int archive_write_zip_set_compression_deflate(struct archive *arg1)
{
    static const auto real
        = libarchive().function<decltype(&archive_write_zip_set_compression_deflate)>(
            "archive_write_zip_set_compression_deflate");
    return real(arg1);
}

} // extern "C"
