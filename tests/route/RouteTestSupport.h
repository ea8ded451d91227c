#pragma once
// Shared by the routing tests: the program log captured into a file of the
// test's own, and a bounded run of the calling thread's Qt event loop.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/GUI/src/log/Logger.h"
#include "support/QtWait.h"

namespace routetest
{
// Sends every program-log record at or above `threshold` to a fresh file for the
// capture's lifetime; afterwards the log is quiet again.
class CLogCapture
{
public:
    explicit CLogCapture(int threshold = LOG_LEVEL_TRACE)
    {
        char dir[] = "/tmp/route_log_XXXXXX";
        if (::mkdtemp(dir) != nullptr)
            m_dir = dir;
        m_path = m_dir + "/program.log";
        CLogger::Instance().SetOutput(m_path, threshold, 1);
    }
    ~CLogCapture()
    {
        CLogger::Instance().SetOutput(m_path, LOG_LEVEL_DISPLAY + 1, 0);
        std::remove(m_path.c_str());
        ::rmdir(m_dir.c_str());
    }
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    std::vector<std::string> Lines() const
    {
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::string text = buffer.str();
        if (text.compare(0, 4, "!*#$") == 0)
            text.erase(0, 4);
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    // Lines that hold "(<LEVEL>) " immediately followed by `message`'s start.
    std::vector<std::string> Find(const std::string& level, const std::string& message) const
    {
        std::vector<std::string> found;
        const std::string needle = "(" + level + ") " + message;
        for (const std::string& line : Lines())
            if (line.find(needle) != std::string::npos)
                found.push_back(line);
        return found;
    }

    size_t Count(const std::string& level, const std::string& message) const
    {
        return Find(level, message).size();
    }

private:
    std::string m_dir;
    std::string m_path;
};

// Bounded runs of the Qt event loop (30 s unless told otherwise).
using testsupport::PumpFor;
using testsupport::PumpUntil;

inline std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}
}  // namespace routetest
