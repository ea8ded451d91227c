#include "brannic/fs/FSHelper.h"

#include "brannic/fs/ProgramFolder.h"
#include "brannic/log/TraceLog.h"
#include "brannic/string/Utf8Codec.h"

namespace ORLUTIL
{
namespace FSHelper
{
const std::wstring& GetAppFolder()
{
    static const std::wstring folder = [] {
        const std::string& native = FS::ProgramFolderNative();
        return Utf8::Decode(native.data(), native.size());
    }();
    // The native bytes are logged: %ls would depend on the C locale.
    BRANNIC_LOG_CONSOLE(Trace::LEVEL_INFO, "App folder=%s", FS::ProgramFolderNative().c_str());
    return folder;
}
}  // namespace FSHelper
}  // namespace ORLUTIL
