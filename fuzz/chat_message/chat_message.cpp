// Chat lines from the service: the multi-format list parser and the display
// length the chat panel counts against its limit. The length of any bytes lies
// between 0 and their size (a character takes at least one byte per UTF-16
// unit, an emoticon item more than one byte); a list that parses gives back its
// items by index, only within range, and the same items again after it is
// written back; written back with trim it still parses, and trimming never
// lengthens what the line shows.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "src/logic/data/MultiFormatChatMessage.h"

namespace
{
using Items = std::vector<std::pair<std::string, std::string>>;

Items Read(const CMultiFormatChatMessage& message)
{
    Items items;
    for (int i = 0; i < message.GetItemCount(); ++i)
    {
        std::pair<std::string, std::string> item;
        if (!message.GetItem(i, item.first, item.second))
            std::abort();
        items.push_back(item);
    }
    std::string format = "kept", content = "kept";
    if (message.GetItem(-1, format, content) || message.GetItem(message.GetItemCount(), format, content) ||
        format != "kept" || content != "kept")
        std::abort();
    return items;
}

int Length(const std::vector<char>& bytes)
{
    const int length = GetChatDisplayLength(bytes);
    if (length < 0 || static_cast<size_t>(length) > bytes.size())
        std::abort();
    return length;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<char> bytes(data, data + size);
    const int length = Length(bytes);

    CMultiFormatChatMessage message;
    if (!message.Parse(bytes))
        return 0;
    const Items items = Read(message);

    std::vector<char> written;
    message.Serialize(written, false);
    if (items.empty())
    {
        if (!written.empty())
            std::abort();  // an empty list leaves the output untouched
        return 0;
    }
    CMultiFormatChatMessage again;
    if (!again.Parse(written) || Read(again) != items || Length(written) != length)
        std::abort();

    std::vector<char> trimmed;
    again.Serialize(trimmed, true);
    if (trimmed.empty())
        return 0;  // white space alone
    CMultiFormatChatMessage third;
    if (!third.Parse(trimmed) || third.GetItemCount() != static_cast<int>(items.size()) ||
        Length(trimmed) > length)
        std::abort();
    return 0;
}
