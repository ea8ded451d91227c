#include "dunmerelib/http/StatusLine.h"

#include <string>

namespace Dunmere
{
StatusLine ReadStatusLine(const char* line, std::size_t length)
{
    std::string first;
    std::string second;
    std::size_t i = 0;
    auto skipBlanks = [&]
    {
        while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n'))
        {
            ++i;
        }
    };
    auto takeWord = [&](std::string& word)
    {
        while (i < length && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n')
        {
            word += line[i++];
        }
    };
    skipBlanks();
    takeWord(first);
    skipBlanks();
    takeWord(second);
    if (second.empty() || first.compare(0, 4, "HTTP") != 0)
    {
        return StatusLine::Header;
    }
    unsigned long status = 0;
    bool numeric = second.size() <= 3;
    for (const char c : second)
    {
        numeric = numeric && c >= '0' && c <= '9';
        status = status * 10 + static_cast<unsigned long>(c - '0');
    }
    if (numeric && status == 200)
    {
        return StatusLine::File;
    }
    if (numeric && (status / 100 == 1 || status / 100 == 3))
    {
        return StatusLine::Step;
    }
    return StatusLine::Failure;
}
}  // namespace Dunmere
