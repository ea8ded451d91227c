#pragma once
// The broadcaster's personal top-up link: the service's top-up page, then "u",
// then the user id enciphered with XTEA and written in URL-safe Base64 without
// padding (11 characters). The token only names the account to credit: it
// grants nothing and is no secret, so the key is a setting
// (CORVANE_TOPUP_KEY, 32 hexadecimal digits) whose default is the service's
// own key.
#include <string>

namespace ManagerNS
{
class CEndpointSet;
}

class CTopupUrlBuilder
{
public:
    static CTopupUrlBuilder& Instance();

    // The link for a user id; false (and `out` empty) when the top-up page is
    // not configured or is not an https address.
    bool BuildTopupUrl(std::string& out, int userId) const;
    // The same with the top-up page of another endpoint set.
    bool BuildTopupUrl(std::string& out, int userId, const ManagerNS::CEndpointSet& endpoints) const;

    // The 11-character token of a user id under a key (words k[0..3]).
    static std::string BuildToken(int userId, const unsigned key[4]);

    // The key in use: CORVANE_TOPUP_KEY when it holds 32 hexadecimal digits,
    // else the default (a malformed setting is reported once at ERROR).
    static void CurrentKey(unsigned key[4]);

    static constexpr const char* kKeyVariable = "CORVANE_TOPUP_KEY";
    // The default key's 16 bytes in stored order; k[i] is bytes 4i..4i+3
    // read little-endian.
    static constexpr const char* kDefaultKeyHex = "5e2d97c04ab13f68d7029e4cb5f163a8";

    // Reads 32 hexadecimal digits into key words; false when malformed.
    static bool ParseKey(const std::string& hex, unsigned key[4]);
};
