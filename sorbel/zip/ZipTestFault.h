#pragma once
// For the zip tests only, not part of the library's interface: makes the reader take the extraction
// ways that the file systems tests run on rarely take, and counts what it does with its folders. Only
// a test sets them; nothing the process is started with (its environment included) does, so the
// shipped library behaves the same for every user.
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

// What the reader did with its folders, as counted since the tests last turned counting on (in this
// process): each open, openat or openat2 call that opens a folder, and each time a reader that ran
// short of descriptors gave back every reader's kept folder handles.
struct ZipFolderWork
{
    unsigned long opens = 0;
    unsigned long giveBacks = 0;
};
// Turns counting on from zero, or off; nothing is counted until a test turns it on.
SORBEL_API void CountZipFolderWork(bool on);
SORBEL_API ZipFolderWork CountedZipFolderWork();
// Counts a folder opened, a give-back, while counting is on.
void CountFolderOpen();
void CountGiveBack();

}  // namespace Zip
}  // namespace Sorbel
