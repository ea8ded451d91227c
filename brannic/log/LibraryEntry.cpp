// The library's entry: runs when libbrannic is loaded, before the program's own
// static objects, and prepares the trace-file channel (the file is truncated and
// starts with the marker "!*#$").
#include "brannic/fs/FSHelper.h"
#include "brannic/log/TraceLog.h"

namespace
{
struct LibraryEntry
{
    LibraryEntry()
    {
        ORLUTIL::FSHelper::GetAppFolder();  // settles the folder before any other thread asks
        ORLUTIL::Trace::TraceFileChannel().Configure(ORLUTIL::Trace::TraceFilePath(), 0, 1);
    }
};

// Highest priority inside the library: other static objects of brannic may log.
__attribute__((init_priority(101))) LibraryEntry g_entry;
}  // namespace
