/*
 * Turns the lab's command line into Options and builds the usage text from the same tables.
 * ParseOptions walks argv once, taking a value after flags that need one and checking addresses,
 * numbers and ports as it goes, and stops at the first bad argument with a message. Only
 * afterwards are ports filled for every known server and the state and endpoints paths defaulted,
 * so those defaults depend on what was given.
 */
#include "Options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace Lab
{
namespace
{
// The fixed ports of the shipped lab-test endpoint set.
const std::vector<std::pair<std::string, int>> kDefaultPorts{
    {"auth", 19200},   {"web-api", 18089}, {"ranking", 18802}, {"content", 18090}, {"data", 8081},
    {"signin", 18443}, {"channel", 19300}, {"rtmp", 19350},    {"control", 19299}};

// Numeric settings of the channel server and the audience.
const std::vector<std::string> kNumbers{"keepalive-ms",  "chat-limit", "audience-seed", "viewers",    "chat-rate",
                                       "gift-rate",     "flower-rate", "churn-rate",   "follow-rate"};

bool IsLoopback(const std::string& address)
{
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}
}  // namespace

std::string Usage()
{
    std::string text =
        "usage: corvane-lab [--state DIR] [--endpoints FILE] [--seed FILE] [--free-ports]\n"
        "                   [--channel-address 127.x.y.z] [--<server>-port N ...] [--<number> N ...]\n"
        "servers and default ports:";
    for (const auto& entry : kDefaultPorts) text += " " + entry.first + "=" + std::to_string(entry.second);
    text += "\nport 0 picks a free port; everything listens on 127.0.0.1 only.\nnumbers:";
    for (const std::string& name : kNumbers) text += " --" + name + " N";
    return text + "\n";
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& message)
{
    bool freePorts = false;
    std::map<std::string, int> given;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Consumes the next argument as this flag's value by advancing i, so the outer loop skips
        // it; a flag at the very end of argv fails with a message.
        auto value = [&](std::string& out)
        {
            if (i + 1 >= argc)
            {
                message = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--state")
        {
            if (!value(options.state))
                return false;
        }
        else if (arg == "--endpoints")
        {
            if (!value(options.endpoints))
                return false;
        }
        else if (arg == "--seed")
        {
            if (!value(options.seed))
                return false;
        }
        else if (arg == "--free-ports")
        {
            freePorts = true;
        }
        else if (arg == "--channel-address")
        {
            if (!value(options.channelAddress))
                return false;
            if (!IsLoopback(options.channelAddress))
            {
                message = "--channel-address must be a numeric 127.x.y.z address";
                return false;
            }
        }
        else if (arg.size() > 2 && std::find(kNumbers.begin(), kNumbers.end(), arg.substr(2)) != kNumbers.end())
        {
            if (!value(text))
                return false;
            char* end = nullptr;
            // The whole text must parse as a number of at least 0, so "12x", an empty value or
            // "-1" fail; a repeated flag overwrites the earlier value.
            const double number = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || number < 0)
            {
                message = arg + " needs a number of 0 or more";
                return false;
            }
            options.numbers[arg.substr(2)] = number;
        }
        else if (arg.size() > 7 && arg.compare(0, 2, "--") == 0 && arg.compare(arg.size() - 5, 5, "-port") == 0)
        {
            // A length above 7 guarantees at least one character between "--" and "-port":
            // "--auth-port" has 11 characters and gives substr(2, 4) = "auth".
            const std::string name = arg.substr(2, arg.size() - 7);
            bool known = false;
            for (const auto& entry : kDefaultPorts) known = known || entry.first == name;
            if (!known)
            {
                message = "unknown server in " + arg;
                return false;
            }
            if (!value(text))
                return false;
            char* end = nullptr;
            // Port 0 is accepted here and later means a free port.
            const long port = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || port < 0 || port > 65535)
            {
                message = arg + " needs a port number (0-65535)";
                return false;
            }
            given[name] = static_cast<int>(port);
        }
        else
        {
            message = "unknown argument " + arg;
            return false;
        }
    }
    for (const auto& entry : kDefaultPorts)
    {
        const auto found = given.find(entry.first);
        // An explicit port wins; otherwise --free-ports turns the default into 0, so "--free-ports
        // --auth-port 19200" keeps auth at 19200 and makes every other server pick a free port.
        options.ports[entry.first] = found != given.end() ? found->second : freePorts ? 0 : entry.second;
    }
    if (options.state.empty())
    {
        // The state folder the shipped endpoints file names: beside the program.
        std::error_code ec;
        // /proc/self/exe names the running program on Linux; when it cannot be read the state
        // folder falls back to ./lab-state.
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        options.state = (ec ? std::filesystem::path(".") : exe.parent_path()).string() + "/lab-state";
    }
    // Defaults to a file inside the state folder, which may itself be the default just chosen.
    if (options.endpoints.empty())
        options.endpoints = options.state + "/endpoints.json";
    return true;
}
}  // namespace Lab
