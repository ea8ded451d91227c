#pragma once
// Entry names: UTF-8 on the wire when flagged or valid, else the old PC code page 437; paths are built
// with '/', and both '/' and '\' count as separators.
#include <cstddef>
#include <string>

namespace Sorbel
{
namespace Zip
{

// Strict UTF-8 -> UTF-32; false for any malformed, overlong or surrogate sequence.
bool Utf8ToWide(const unsigned char* s, std::size_t n, std::wstring& out);
// UTF-32 -> UTF-8; false for a null pointer or a value that is not a Unicode scalar value.
bool WideToUtf8(const wchar_t* s, std::size_t n, std::string& out);
// A stored name as text: UTF-8 when `utf8Flag` is set or the bytes are valid UTF-8, else CP437.
std::wstring DecodeName(const unsigned char* s, std::size_t n, bool utf8Flag);
// The name made safe to use below a folder: split on both separators, without empty, "." and ".."
// parts or a drive prefix, joined with '/'; a trailing separator is kept as '/'.
std::wstring CleanName(const std::wstring& name);

}  // namespace Zip
}  // namespace Sorbel
