/*
 * Wraps an OpenSSL digest context. ready turns false at the first failed call and after FinishHex,
 * so later Updates are ignored and a second FinishHex returns empty.
 */
#include "dunmerelib/fileid/Md5.h"

#include <openssl/evp.h>

#include "dunmerelib/fileid/HexDigits.h"

namespace Dunmere
{
Md5::Md5() : context(EVP_MD_CTX_new())
{
    ready = context != nullptr && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
}

Md5::~Md5()
{
    EVP_MD_CTX_free(context);
}

void Md5::Update(const void* data, std::size_t length)
{
    if (ready && length != 0)
    {
        ready = EVP_DigestUpdate(context, data, length) == 1;
    }
}

std::string Md5::FinishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ready || EVP_DigestFinal_ex(context, digest, &length) != 1)
    {
        ready = false;
        return std::string();
    }
    ready = false;
    // Two digits per digest byte: 32 for the 16 bytes of MD5.
    std::string hex(length * 2, '0');
    WriteLowerHex(digest, length, &hex[0]);
    return hex;
}
}  // namespace Dunmere
