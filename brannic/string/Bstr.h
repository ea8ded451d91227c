#pragma once
// A small BSTR of our own: a length-prefixed, NUL-terminated wide buffer. The
// pointer handed out points at the text; the 32-bit byte length sits in front.
#include <cstdint>

#include "brannic/brannic_export.h"

namespace ORLUTIL
{
typedef wchar_t* BSTR;

namespace Bstr
{
// A new BSTR holding `length` units copied from `text` (zero-filled when text is
// null). Null when memory runs out.
BRANNIC_API BSTR SysAllocStringLen(const wchar_t* text, unsigned int length);
// Units in the BSTR, embedded NULs included; 0 for null.
BRANNIC_API unsigned int SysStringLen(BSTR bstr);
BRANNIC_API void SysFreeString(BSTR bstr);
}  // namespace Bstr
}  // namespace ORLUTIL
