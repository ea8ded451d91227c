#pragma once
// For the zip tests only, not part of the library's interface: makes the reader take the extraction
// ways that the file systems tests run on rarely take. Only a test sets it; nothing the process is
// started with (its environment included) does, so the shipped library behaves the same for every
// user.
#include "sorbel/sorbel_export.h"

namespace Sorbel
{
namespace Zip
{

enum class TestFault
{
    kNone,
    kNoUnnamedFiles,  // the file system has no unnamed files (EOPNOTSUPP)
    kLinkRefused,     // a security module refuses to link a finished file into place (EPERM)
};

// Takes effect for the entries extracted from then on, in this process and the ones it forks.
SORBEL_API void SetZipTestFault(TestFault fault);
// Whether the tests asked for `fault`.
bool HasZipTestFault(TestFault fault);

}  // namespace Zip
}  // namespace Sorbel
