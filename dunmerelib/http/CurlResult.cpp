/*
 * Sorts libcurl's error codes into the library's few result codes: network trouble, store-side
 * failure, local read or write failure, timeout, setup or abort, bad reply, and everything else.
 */
#include "dunmerelib/http/CurlResult.h"

#include "dunmerelib/ResultCodes.h"

namespace Dunmere
{
int MapCurlCode(CURLcode code, AbortReason reason)
{
    switch (code)
    {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_FAIL_REWIND:
            return kResultNetwork;
        case CURLE_PARTIAL_FILE:
        case CURLE_BAD_DOWNLOAD_RESUME:
        case CURLE_REMOTE_FILE_NOT_FOUND:
            return kResultStoreError;
        case CURLE_WRITE_ERROR:
        case CURLE_READ_ERROR:
        case CURLE_FILE_COULDNT_READ_FILE:
            return kResultLocalIo;
        case CURLE_OPERATION_TIMEDOUT:
            return kResultTimedOut;
        // libcurl reports every abort made by our own hooks as this single code, so the recorded
        // reason picks the result: a stall counts as a timeout like libcurl's own, and a failed
        // caller stream counts as local I/O.
        case CURLE_ABORTED_BY_CALLBACK:
            switch (reason)
            {
                case AbortReason::Cancelled:
                    return kResultCancelled;
                case AbortReason::Stalled:
                    return kResultTimedOut;
                case AbortReason::ReadFailed:
                    return kResultLocalIo;
                case AbortReason::None:
                    break;
            }
            // Reached only with AbortReason::None, an abort whose reason was never recorded.
            return kResultSetupOrAborted;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_NOT_BUILT_IN:
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_HTTP2:
        case CURLE_QUOTE_ERROR:
        case CURLE_UPLOAD_FAILED:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_HTTP_POST_ERROR:
        case CURLE_FUNCTION_NOT_FOUND:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_INTERFACE_FAILED:
        case CURLE_UNKNOWN_OPTION:
            return kResultSetupOrAborted;
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_GOT_NOTHING:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_FILESIZE_EXCEEDED:
        case CURLE_LOGIN_DENIED:
        case CURLE_REMOTE_DISK_FULL:
        case CURLE_REMOTE_FILE_EXISTS:
        case CURLE_CONV_FAILED:
        case CURLE_CONV_REQD:
        case CURLE_CHUNK_FAILED:
            return kResultBadReply;
        // Every code not listed above lands here.
        default:
            return kResultOther;
    }
}
}  // namespace Dunmere
