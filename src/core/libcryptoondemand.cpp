// SPDX-License-Identifier: GPL-3.0-or-later
// The calls into OpenSSL's crypto library that this program makes (update signatures, checksums
// of downloads, generated secrets), each handing over to the library itself. Linked directly, the
// library's thousands of relocations were made at every start, before the first window, for
// features that most starts never reach. The declarations come from the library's own headers,
// so that a call made here differs from the library's in nothing.
#include "core/libcryptoondemand.h"

#include "platform/ondemandlibrary.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

namespace {

// Defines fourteen OpenSSL functions under their own names, so callers use them as usual. Each
// wrapper asks the one shared library object for the real function by name on its first call,
// keeps the pointer in a static, and passes arguments and result through unchanged.
// LibCrypto::loadError() goes to the same object, and has to be asked before the first wrapper is
// called.
OnDemandLibrary &libcrypto()
{
    // Every name that a wrapper below asks for is in this list, so a new wrapper adds its own.
    static OnDemandLibrary library("libcrypto.so.3", "The OpenSSL crypto library",
                                   {"BIO_free",
                                    "BIO_new_mem_buf",
                                    "EVP_DigestFinal_ex",
                                    "EVP_DigestInit_ex",
                                    "EVP_DigestUpdate",
                                    "EVP_DigestVerify",
                                    "EVP_DigestVerifyInit",
                                    "EVP_MD_CTX_free",
                                    "EVP_MD_CTX_new",
                                    "EVP_PKEY_free",
                                    "EVP_PKEY_get_base_id",
                                    "EVP_sha256",
                                    "PEM_read_bio_PUBKEY",
                                    "RAND_bytes"});
    return library;
}

} // namespace

const std::optional<QString> &LibCrypto::loadError()
{
    return libcrypto().loadError();
}

extern "C" {

int BIO_free(BIO *a)
{
    // decltype takes the signature from OpenSSL's header, so the pointer type cannot drift from
    // the declaration. The static is set once, even when two threads call at the same time.
    static const auto real = libcrypto().function<decltype(&BIO_free)>("BIO_free");
    // Inside this function BIO_free names the wrapper itself, so a direct call would recurse
    // without end.
    return real(a);
}

BIO *BIO_new_mem_buf(const void *buf, int len)
{
    static const auto real = libcrypto().function<decltype(&BIO_new_mem_buf)>("BIO_new_mem_buf");
    // The BIO reads from buf without copying it, so buf must outlive the BIO.
    return real(buf, len);
}

int EVP_DigestFinal_ex(EVP_MD_CTX *ctx, unsigned char *md, unsigned int *s)
{
    static const auto real
        = libcrypto().function<decltype(&EVP_DigestFinal_ex)>("EVP_DigestFinal_ex");
    return real(ctx, md, s);
}

int EVP_DigestInit_ex(EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *impl)
{
    static const auto real
        = libcrypto().function<decltype(&EVP_DigestInit_ex)>("EVP_DigestInit_ex");
    return real(ctx, type, impl);
}

int EVP_DigestUpdate(EVP_MD_CTX *ctx, const void *d, size_t cnt)
{
    static const auto real = libcrypto().function<decltype(&EVP_DigestUpdate)>("EVP_DigestUpdate");
    return real(ctx, d, cnt);
}

int EVP_DigestVerify(EVP_MD_CTX *ctx, const unsigned char *sigret, size_t siglen,
                     const unsigned char *tbs, size_t tbslen)
{
    static const auto real = libcrypto().function<decltype(&EVP_DigestVerify)>("EVP_DigestVerify");
    // Only 1 means that the signature matches; 0 and negative values are both failures, so a
    // caller's test for non-zero would accept an error.
    return real(ctx, sigret, siglen, tbs, tbslen);
}

int EVP_DigestVerifyInit(EVP_MD_CTX *ctx, EVP_PKEY_CTX **pctx, const EVP_MD *type, ENGINE *e,
                         EVP_PKEY *pkey)
{
    static const auto real
        = libcrypto().function<decltype(&EVP_DigestVerifyInit)>("EVP_DigestVerifyInit");
    return real(ctx, pctx, type, e, pkey);
}

void EVP_MD_CTX_free(EVP_MD_CTX *ctx)
{
    static const auto real = libcrypto().function<decltype(&EVP_MD_CTX_free)>("EVP_MD_CTX_free");
    real(ctx);
}

EVP_MD_CTX *EVP_MD_CTX_new()
{
    static const auto real = libcrypto().function<decltype(&EVP_MD_CTX_new)>("EVP_MD_CTX_new");
    return real();
}

void EVP_PKEY_free(EVP_PKEY *pkey)
{
    static const auto real = libcrypto().function<decltype(&EVP_PKEY_free)>("EVP_PKEY_free");
    real(pkey);
}

int EVP_PKEY_get_base_id(const EVP_PKEY *pkey)
{
    static const auto real
        = libcrypto().function<decltype(&EVP_PKEY_get_base_id)>("EVP_PKEY_get_base_id");
    // EVP_PKEY_base_id is a macro for this name in OpenSSL 3, so calls written that way arrive
    // here too.
    return real(pkey);
}

const EVP_MD *EVP_sha256()
{
    static const auto real = libcrypto().function<decltype(&EVP_sha256)>("EVP_sha256");
    // The returned digest belongs to the library and is not freed by the caller.
    return real();
}

EVP_PKEY *PEM_read_bio_PUBKEY(BIO *out, EVP_PKEY **x, pem_password_cb *cb, void *u)
{
    static const auto real
        = libcrypto().function<decltype(&PEM_read_bio_PUBKEY)>("PEM_read_bio_PUBKEY");
    // Despite its name, `out` is the BIO the PEM text is read from; a key that comes back is the
    // caller's to release with EVP_PKEY_free().
    return real(out, x, cb, u);
}

int RAND_bytes(unsigned char *buf, int num)
{
    static const auto real = libcrypto().function<decltype(&RAND_bytes)>("RAND_bytes");
    // Any result but 1 means that buf holds no usable random bytes.
    return real(buf, num);
}

} // extern "C"
