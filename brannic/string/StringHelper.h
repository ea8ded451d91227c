#pragma once
// Text conversions between code-page text (A: narrow, in a code page; 0 and 65001
// are UTF-8 here), wide text (W and T: std::wstring, UTF-32 on this platform),
// UTF-8 and BSTRs; XML escaping; cutting wide text to a UTF-8 byte budget.
// Pointer forms read up to the first NUL, or exactly `length` units; a null
// pointer is empty text. A refused conversion throws a std::exception whose
// what() is "Failed to get wide length.", "Failed to get ansi length." or
// "Failed to convert!".
#include <string>

#include "brannic/brannic_export.h"
#include "brannic/string/Bstr.h"

namespace ORLUTIL
{
namespace StringHelper
{
typedef unsigned short CodePage;

BRANNIC_API std::wstring AtoW(const std::string& text, CodePage cp = 0);
BRANNIC_API std::wstring AtoW(const char* text, CodePage cp);
BRANNIC_API std::wstring AtoW(const char* text, unsigned length, CodePage cp);
BRANNIC_API std::wstring AtoT(const std::string& text, CodePage cp = 0);
BRANNIC_API std::wstring AtoT(const char* text, CodePage cp);
BRANNIC_API std::wstring AtoT(const char* text, unsigned length, CodePage cp);

BRANNIC_API std::string WtoA(const std::wstring& text, CodePage cp = 0);
BRANNIC_API std::string WtoA(const wchar_t* text, CodePage cp);
BRANNIC_API std::string WtoA(const wchar_t* text, unsigned length, CodePage cp);
BRANNIC_API std::string TtoA(const std::wstring& text, CodePage cp = 0);

BRANNIC_API std::wstring WtoT(const std::wstring& text, CodePage cp = 0);
BRANNIC_API std::wstring WtoT(const wchar_t* text, CodePage cp);
BRANNIC_API std::wstring WtoT(const wchar_t* text, unsigned length, CodePage cp);
BRANNIC_API std::wstring TtoW(const std::wstring& text, CodePage cp = 0);

// BSTRs are freed by the caller with ORLUTIL::Bstr::SysFreeString.
BRANNIC_API BSTR AtoBSTR(const std::string& text, CodePage cp = 0);
BRANNIC_API BSTR AtoBSTR(const char* text, unsigned length, CodePage cp);
BRANNIC_API BSTR WtoBSTR(const std::wstring& text);
BRANNIC_API BSTR WtoBSTR(const wchar_t* text, unsigned length);
BRANNIC_API BSTR TtoBSTR(const std::wstring& text, CodePage cp = 0);
BRANNIC_API std::string BSTRtoA(BSTR bstr, CodePage cp = 0);
BRANNIC_API std::wstring BSTRtoW(BSTR bstr);
BRANNIC_API std::wstring BSTRtoT(BSTR bstr, CodePage cp = 0);

BRANNIC_API std::string WtoUTF8(const std::wstring& text);
BRANNIC_API std::string WtoUTF8(const wchar_t* text, unsigned length);
BRANNIC_API std::wstring UTF8toW(const std::string& text);
BRANNIC_API std::wstring UTF8toW(const char* text, unsigned length);
BRANNIC_API std::string AtoUTF8(const std::string& text, CodePage cp);
BRANNIC_API std::string AtoUTF8(const char* text, unsigned length, CodePage cp);
BRANNIC_API std::string UTF8toA(const std::string& text, CodePage cp);
BRANNIC_API std::string UTF8toA(const char* text, unsigned length, CodePage cp);

// XML escaping of the five characters " & ' < >; every other byte is kept.
BRANNIC_API std::string escapeString(const std::string& text);
BRANNIC_API std::wstring escapeString(const std::wstring& text);

// A prefix of `text` whose UTF-8 form fits in maxBytes (the shrinking rule:
// k -> k*k/n until it fits, so the result may be shorter than the longest fit).
// Empty for maxBytes of 0 or less.
BRANNIC_API std::wstring truncateWString(const std::wstring& text, const int& maxBytes);
}  // namespace StringHelper
}  // namespace ORLUTIL
