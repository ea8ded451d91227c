// Small helpers for writing expected wire bytes in tests.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

namespace ApiTest
{

inline std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Hex with spaces, so a failed comparison shows which byte differs.
inline std::string Hex(const std::string& data)
{
    std::string out;
    char buf[4];
    for (unsigned char c : data)
    {
        std::snprintf(buf, sizeof(buf), "%02X ", c);
        out += buf;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

}  // namespace ApiTest
