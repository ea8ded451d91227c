// Which header line of a download reply starts a new response, and what its
// status lets through: only "HTTP/" and a version make a status line.
#include "dunmerelib/http/StatusLine.h"

#include <gtest/gtest.h>

#include <string>

using Dunmere::ReadStatusLine;
using Dunmere::StatusLine;

TEST(StatusLine, OnlyAnHttpVersionAndAStatusOnItsLineMakeAStatusLine)
{
    struct Case
    {
        const char* line;
        StatusLine kind;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n", StatusLine::File},
        {"HTTP/2 200\r\n", StatusLine::File},
        {"HTTP/1.0 302 Found\r\n", StatusLine::Step},
        {"HTTP/1.1 100 Continue\r\n", StatusLine::Step},
        {"HTTP/1.1 404 Not Found\r\n", StatusLine::Failure},
        {"HTTP/1.1 2000\r\n", StatusLine::Failure},
        {"HTTPX-Id: 404\r\n", StatusLine::Header},
        {"HTTP-Trace: 200\r\n", StatusLine::Header},
        {"HTTP: 500\r\n", StatusLine::Header},
        {"HTTP/ 404\r\n", StatusLine::Header},
        {"HTTP/1. 404\r\n", StatusLine::Header},
        {"HTTP/x 404\r\n", StatusLine::Header},
        {"HTTP/1.1\r\n404 Not Found\r\n", StatusLine::Header},
        {"Content-Length: 404\r\n", StatusLine::Header},
    };
    for (const Case& c : cases)
    {
        const std::string line = c.line;
        EXPECT_EQ(static_cast<int>(ReadStatusLine(line.data(), line.size())), static_cast<int>(c.kind)) << line;
    }
}
