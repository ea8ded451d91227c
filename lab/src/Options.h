#pragma once
// The lab's command line.
#include <map>
#include <string>

namespace Lab
{
struct Options
{
    std::string state;      // --state DIR (default: lab-state beside the program)
    std::string endpoints;  // --endpoints FILE (default DIR/endpoints.json)
    std::string seed;       // --seed FILE (default: the seed installed beside the program)
    // Ports by server name; 0 picks a free port. --free-ports makes every default 0.
    std::map<std::string, int> ports;
    std::string channelAddress = "127.0.0.1";  // --channel-address: where channel lists point
    // Numeric settings given on the command line (name without "--"), see Usage().
    std::map<std::string, double> numbers;
};

// Fills options from argv; false with a message for a wrong command line.
bool ParseOptions(int argc, char** argv, Options& options, std::string& message);
std::string Usage();
}  // namespace Lab
