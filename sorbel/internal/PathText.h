#pragma once
// Wide paths reach the file system as UTF-8, converted explicitly so the result never depends on the
// process locale.
#include <string>

namespace Sorbel
{
namespace Internal
{

// UTF-32 -> UTF-8. False for a null pointer or a value that is not a Unicode scalar value.
bool WideToUtf8(const wchar_t* text, std::string& out);

}  // namespace Internal
}  // namespace Sorbel
