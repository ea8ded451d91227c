#pragma once
// What the broadcaster chose for going live, kept in memory by the streaming
// manager and copied to and from the settings dialog.
#include <string>

namespace ManagerNS
{
struct StreamingSetting
{
    std::string server = "rtmp://127.0.0.1:19350/live/";  // publishing address up to its last "/"
    std::string token = "7395";  // stream name handed to the engine, "?query" included
    std::string key;             // token without its query
    int micEnabled = 1;
    int micVolume = 20;  // percent
    int speakerEnabled = 1;
    int speakerVolume = 20;  // percent
    std::string camera;      // engine camera id; empty = the engine's first camera
    int resolution = 0;      // index into the presets
};

struct VideoQualityPreset
{
    int width;
    int height;
    int qualityValue;  // video bit rate in kbit/s
    std::string name;
};
}  // namespace ManagerNS
