#pragma once
#include <curl/curl.h>

namespace Dunmere
{
// Why a transfer was aborted from our own hooks, which libcurl reports as one
// "aborted by callback" error.
enum class AbortReason
{
    None,
    Cancelled,   // the connection was asked to cancel
    Stalled,     // nothing moved for the stall time
    ReadFailed,  // the caller's stream gave fewer bytes than its size
};

// The result code for a failed transfer.
int MapCurlCode(CURLcode code, AbortReason reason);
}  // namespace Dunmere
