#pragma once
// A public chat line on the wire: an ordered list of items, each a format key
// ("text", "eicon" for an emoticon key, "emsp" for an image name, ...) and its
// content. The chat panel composes outgoing lines with it, the chat view reads
// incoming ones.
#include <string>
#include <vector>

#include "ZVLCommonBuddyProtocol.pb.h"

class CMultiFormatChatMessage
{
public:
    // Appends a "text" item holding the text as UTF-8.
    void AppendText(const std::wstring& text);
    // With trim, white space goes from the start of a leading text item and from
    // the end of a trailing one (both ends of a lone text item; a lone item of
    // white space only empties the list). An empty list leaves `out` untouched;
    // otherwise `out` becomes the serialised list.
    void Serialize(std::vector<char>& out, bool trim);
    // False for empty bytes or bytes that are not a chat list.
    bool Parse(const std::vector<char>& bytes);
    int GetItemCount() const;
    // False, outputs untouched, when index is out of range.
    bool GetItem(int index, std::string& format, std::string& content) const;
    void Clear();

private:
    void __Trim();

    Auth::Buddy::Common::MultiFormatChatList m_list;
};

// The characters a serialised chat line shows, counted as UTF-16 code units (the
// unit the service counts in): an emoticon counts one. Bytes that are not a chat
// list with items count as UTF-8 text up to their first NUL byte.
int GetChatDisplayLength(const std::vector<char>& bytes);
