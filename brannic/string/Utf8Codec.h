#pragma once
// Our own UTF-8 <-> UTF-32 codec: never throws; input it cannot read becomes
// U+FFFD (one per maximal ill-formed subsequence), and wide values that are not
// Unicode scalar values are written as U+FFFD.
#include <cstddef>
#include <string>

namespace ORLUTIL
{
namespace Utf8
{
std::wstring Decode(const char* data, size_t length);
std::string Encode(const wchar_t* data, size_t length);
// Bytes that Encode would produce, without producing them.
size_t EncodedLength(const wchar_t* data, size_t length);
bool IsValid(const char* data, size_t length);
}  // namespace Utf8
}  // namespace ORLUTIL
