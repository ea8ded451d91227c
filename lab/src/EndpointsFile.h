#pragma once
// The endpoints file the client reads: the lab fills the lab-test set with the
// addresses it bound and adds a "lab" object with its own extras.
#include <string>

#include "LabContext.h"

namespace Lab
{
struct LabExtras
{
    std::string control;  // control API base address
    std::string state;
    int channelPort = 0;
    bool rtmpAvailable = false;
    int pid = 0;
};

// Writes the file whole (temporary file and rename); false when it cannot.
bool WriteEndpointsFile(const std::string& path, const LabContext::Addresses& bases, int authPort,
                        const std::string& caFile, const LabExtras& extras);

// A port nobody listens on now, for servers that must be told a number.
int ReserveFreePort();
}  // namespace Lab
