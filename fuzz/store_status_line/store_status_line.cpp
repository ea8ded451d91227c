// The header lines of a download reply from the file store, as libcurl hands
// them over: which starts a new response and what its status means for the
// body. Blanks around the line and its line end change nothing; a line whose
// first word is no HTTP version ("HTTP/" and digits) is an ordinary header; only a line with a 200
// status lets the body into the caller's file; and a status line keeps its
// meaning whatever header line follows it in the same buffer's tail.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dunmerelib/http/StatusLine.h"

namespace
{
Dunmere::StatusLine Read(const std::string& line)
{
    return Dunmere::ReadStatusLine(line.data(), line.size());
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    const Dunmere::StatusLine kind = Read(line);
    if (Read(" \t" + line) != kind || Read(line + "\r\n") != kind)
        std::abort();

    size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    if (line.compare(start, 5, "HTTP/") != 0 && kind != Dunmere::StatusLine::Header)
        std::abort();
    // What follows the line's end changes nothing: header lines that look like
    // a status or begin with "HTTP", and the input itself.
    if (start < line.size())
    {
        for (const std::string& next : {std::string("HTTPX-Id: 404"), std::string("HTTP-Trace: 200"),
                                        std::string("HTTP/1.1 500 Oops"), std::string("404"), line})
        {
            if (Read(line + "\r\n" + next) != kind || Read(line + "\n" + next + "\r\n") != kind)
                std::abort();
        }
    }
    // The file's bytes only after a status of exactly "200".
    if (kind == Dunmere::StatusLine::File)
    {
        bool found = false;
        for (size_t at = line.find("200"); at != std::string::npos && !found; at = line.find("200", at + 1))
            found = at > 0 && IsBlank(line[at - 1]) && (at + 3 == line.size() || IsBlank(line[at + 3]));
        if (!found)
            std::abort();
    }
    // The same status with "200" put in its place lets the body through; with
    // "404" it fails the transfer.
    if (kind != Dunmere::StatusLine::Header)
    {
        size_t at = start;
        while (at < line.size() && !IsBlank(line[at])) ++at;
        const std::string version = line.substr(start, at - start);
        if (Read(version + " 200 OK\r\n") != Dunmere::StatusLine::File ||
            Read(version + " 404 Not Found\r\n") != Dunmere::StatusLine::Failure ||
            Read(version + " 302 Found\r\n") != Dunmere::StatusLine::Step)
            std::abort();
    }
    return 0;
}
