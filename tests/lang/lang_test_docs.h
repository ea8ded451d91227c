#pragma once
// Small dictionary documents and a packer for the language tests.
#include <gtest/gtest.h>

#include <string>

#include "sorbel/Container.h"

namespace LangTest
{

// "resources" document from name/text pairs (texts written as given, so entities can be tested).
inline std::string Resources(std::initializer_list<std::pair<std::string, std::string>> entries)
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n";
    for (const auto& e : entries) doc += "  <string name=\"" + e.first + "\">" + e.second + "</string>\n";
    return doc + "</resources>\n";
}

inline std::string Packed(const std::string& doc)
{
    unsigned char* out = nullptr;
    int len = 0;
    EXPECT_TRUE(Sorbel::CompressAndTEAEncrypt(reinterpret_cast<const unsigned char*>(doc.data()),
                                              static_cast<int>(doc.size()), &out, &len));
    std::string packed(reinterpret_cast<char*>(out), static_cast<size_t>(len));
    delete[] out;
    return packed;
}

const char kKeyData[] =
    "<config>"
    "<item k=\"en\" v=\"English\" id=\"1033\"/>"
    "<item k=\"th\" v=\"Thai\" id=\"1054\"/>"
    "<item k=\"same\" v=\"Same\" id=\"same\"/>"
    "<item k=\"dup\" v=\"First\" id=\"77\"/>"
    "<item k=\"dup\" v=\"Second\" id=\"78\"/>"
    "<item k=\"bare\"/>"
    "<item k=\"default\" v=\"en\" id=\"0\"/>"
    "</config>";

}  // namespace LangTest
