#include "src/logic/main/StartupSetting.h"

#include <boost/lexical_cast/try_lexical_convert.hpp>
#include <cstdlib>
#include <cstring>

#include "src/logic/main/Endpoints.h"

namespace
{
const char kTestStreamPath[] = "/live/hks";

bool Is(const char* arg, const char* option)
{
    return std::strcmp(arg, option) == 0;
}

// The whole text must be a decimal integer that fits an int.
bool ToInt(const char* text, int& value)
{
    return text != nullptr && boost::conversion::try_lexical_convert(std::string(text), value);
}

std::string DebugCode()
{
    const char* configured = std::getenv(StartupSetting::kDebugCodeVariable);
    return configured != nullptr && *configured != '\0' ? configured : StartupSetting::kDefaultDebugCode;
}
}  // namespace

void StartupSetting::Parse(int argc, char** argv)
{
    const std::string code = DebugCode();
    int i = 0;
    while (i < argc)
    {
        const char* arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        int value = 0;
        if (arg == nullptr)
        {
            ++i;
        }
        else if (Is(arg, "-labtest"))
        {
            bLabTest = true;
            ++i;
        }
        else if (Is(arg, "-debug"))
        {
            // Two arguments go whether or not the code matches, so a wrong code
            // after a right one turns debug mode off again.
            if (next != nullptr)
            {
                bDebug = code == next;
                i += 2;
            }
            else
            {
                ++i;
            }
        }
        else if (Is(arg, "-log"))
        {
            // A value that is no number is looked at again as an argument of its own.
            if (ToInt(next, value))
            {
                nLogLevel = value;
                i += 2;
            }
            else
            {
                ++i;
            }
        }
        else if (Is(arg, "-teststream"))
        {
            bTestStream = true;
            ++i;
        }
        else if (Is(arg, "-testflash"))
        {
            bTestFlash = true;
            ++i;
        }
        else if (Is(arg, "-en"))
        {
            bEnglish = true;
            ++i;
        }
        else if (Is(arg, "-update"))
        {
            if (ToInt(next, value))
            {
                bUpdate = value != 0;
                i += 2;
            }
            else
            {
                ++i;
            }
        }
        else
        {
            ++i;
        }
    }
}

std::string StartupSetting::GetTestStreamUrl() const
{
    if (!bTestStream)
        return std::string();
    // The table names the server; the stream's path is fixed.
    const std::string entry = ManagerNS::AppEndpointTable().Select(bLabTest).Get(ManagerNS::Endpoint::RtmpTest);
    const size_t scheme = entry.find("://");
    if (scheme == std::string::npos)
        return std::string();
    const size_t path = entry.find('/', scheme + 3);
    return entry.substr(0, path) + kTestStreamPath;
}

StartupSetting& AppStartupSetting()
{
    static StartupSetting setting;
    return setting;
}
