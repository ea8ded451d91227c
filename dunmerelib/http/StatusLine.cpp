/*
 * Classifies one header line handed over by libcurl. It counts as a status line only when its
 * first word is an HTTP version and a second word follows on the same line. The status then says
 * whether the body is the file, an interim step, or a failure.
 */
#include "dunmerelib/http/StatusLine.h"

#include <string>

namespace Dunmere
{
namespace
{
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "HTTP/" and a version: digits, with a dot and digits after them or not
// ("HTTP/1.1", "HTTP/2"). Header names such as "HTTP-Trace:" are not one.
bool IsHttpVersion(const std::string& word)
{
    // "HTTP/1.1" and "HTTP/2" pass; "HTTP/1." fails at the check after the dot, and "HTTP/1.1.1"
    // fails because its second '.' is left unread.
    const std::size_t prefix = 5;
    if (word.compare(0, prefix, "HTTP/") != 0 || word.size() == prefix || !IsDigit(word[prefix]))
    {
        return false;
    }
    std::size_t at = prefix;
    while (at < word.size() && IsDigit(word[at]))
    {
        ++at;
    }
    if (at < word.size() && word[at] == '.')
    {
        ++at;
        if (at == word.size())
        {
            return false;
        }
        while (at < word.size() && IsDigit(word[at]))
        {
            ++at;
        }
    }
    return at == word.size();
}
}  // namespace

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
    // The status stands on the same line as the version.
    while (i < length && (line[i] == ' ' || line[i] == '\t'))
    {
        ++i;
    }
    takeWord(second);
    if (second.empty() || !IsHttpVersion(first))
    {
        return StatusLine::Header;
    }
    unsigned long status = 0;
    // A word of more than three characters is never a status. Non-digits are still summed but
    // leave numeric false, so the sum goes unused. For example, "HTTP/1.1 404 Not Found" gives a
    // Failure and "HTTP/2 302" gives a Step.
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
