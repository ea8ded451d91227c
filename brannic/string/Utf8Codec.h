#pragma once
// Our own UTF-8 <-> UTF-32 codec: never throws; input it cannot read becomes
// U+FFFD (one per maximal ill-formed subsequence), and wide values that are not
// Unicode scalar values are written as U+FFFD. The code is the header-only
// codec that all three libraries share; brannic keeps its own names for it.
#include <cstddef>
#include <string>

#include "sorbel/text/Utf8.h"

namespace ORLUTIL
{
namespace Utf8
{
// std::wstring Decode(const char* data, size_t length)
using Sorbel::Utf8::Decode;
// std::string Encode(const wchar_t* data, size_t length)
using Sorbel::Utf8::Encode;
// Bytes that Encode would produce, without producing them.
using Sorbel::Utf8::EncodedLength;
// bool IsValid(const char* data, size_t length)
using Sorbel::Utf8::IsValid;
}  // namespace Utf8
}  // namespace ORLUTIL
