/*
 * Builds the personal top-up link. The key comes from the environment setting when it parses and
 * from the default hex otherwise; it is read as four little-endian words. The user id is
 * enciphered as one 64-bit block, and the block's URL-safe Base64 text is appended to the
 * configured https page.
 */
#include "src/logic/main/TopupUrlBuilder.h"

#include <QByteArray>
#include <cstdlib>

#include "sorbel/Cipher.h"
#include "src/GUI/src/log/Logger.h"
#include "src/logic/main/Endpoints.h"

CTopupUrlBuilder& CTopupUrlBuilder::Instance()
{
    static CTopupUrlBuilder builder;
    return builder;
}

bool CTopupUrlBuilder::ParseKey(const std::string& hex, unsigned key[4])
{
    // Anything other than exactly 32 characters fails before any digit is read, so a "0x" prefix
    // or surrounding spaces also fail.
    if (hex.size() != 32)
        return false;
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i)
    {
        int value = 0;
        for (int j = 0; j < 2; ++j)
        {
            const char c = hex[static_cast<size_t>(2 * i + j)];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            // Two digits make one byte, the first digit high: "a8" gives 10*16+8 = 168.
            value = value * 16 + digit;
        }
        bytes[i] = static_cast<unsigned char>(value);
    }
    // The first byte of each group is the lowest: bytes 01 02 03 04 give the word 0x04030201.
    for (int i = 0; i < 4; ++i)
        key[i] = unsigned(bytes[4 * i]) | (unsigned(bytes[4 * i + 1]) << 8) | (unsigned(bytes[4 * i + 2]) << 16) |
                 (unsigned(bytes[4 * i + 3]) << 24);
    return true;
}

void CTopupUrlBuilder::CurrentKey(unsigned key[4])
{
    const char* configured = std::getenv(kKeyVariable);
    if (configured != nullptr && *configured != '\0')
    {
        if (ParseKey(configured, key))
            return;
        // Reported only once per process; later calls fall back to the default without a log line.
        static bool reported = false;
        if (!reported)
        {
            reported = true;
            LOG_WRITE(LOG_LEVEL_ERROR, "%s is not 32 hexadecimal digits: the default top-up key is used",
                      kKeyVariable);
        }
    }
    ParseKey(kDefaultKeyHex, key);
}

std::string CTopupUrlBuilder::BuildToken(int userId, const unsigned key[4])
{
    // The id sign-extended to 64 bits: low word, then high word.
    unsigned a = static_cast<unsigned>(userId);
    // For example, -1 gives a = b = 0xFFFFFFFF, and 5 gives a = 5, b = 0.
    unsigned b = userId < 0 ? 0xFFFFFFFFu : 0u;
    Sorbel::XteaEncryptBlock(key, a, b);
    QByteArray block(8, '\0');
    // Each word is written low byte first, a before b. Eight bytes become 11 Base64 characters
    // once the padding is dropped.
    for (int i = 0; i < 4; ++i)
    {
        block[i] = static_cast<char>((a >> (8 * i)) & 0xFF);
        block[4 + i] = static_cast<char>((b >> (8 * i)) & 0xFF);
    }
    return block.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

bool CTopupUrlBuilder::BuildTopupUrl(std::string& out, int userId) const
{
    return BuildTopupUrl(out, userId, ManagerNS::AppEndpoints());
}

bool CTopupUrlBuilder::BuildTopupUrl(std::string& out, int userId, const ManagerNS::CEndpointSet& endpoints) const
{
    out.clear();
    const std::string base = endpoints.Get(ManagerNS::Endpoint::TopUp);
    if (base.empty())
        return false;
    if (base.compare(0, 8, "https://") != 0)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "the top-up page is not an https address: no top-up link");
        return false;
    }
    unsigned key[4];
    CurrentKey(key);
    out = base + "/u" + BuildToken(userId, key);
    return true;
}
