#include "src/logic/data/MultiFormatChatMessage.h"

#include <algorithm>

#include "brannic/string/StringHelper.h"

namespace
{
const char kTextFormat[] = "text";
const char kEmoticonFormat[] = "eicon";

// White space is a fixed set, the same whatever the process locale: ASCII blanks
// and line breaks and the Unicode spaces (no-break, ideographic, ...), so a line
// typed with an input method's full-width space is trimmed too.
bool IsWhiteSpace(wchar_t c)
{
    switch (c)
    {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Only single-byte white space, so no byte of a multibyte character is cut.
bool IsAsciiWhiteSpace(char c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

std::wstring TrimWide(const std::wstring& text, bool right)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsWhiteSpace(text[begin])) ++begin;
    while (right && end > begin && IsWhiteSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

int Utf16Length(const std::string& utf8)
{
    // Wide characters are UTF-32 here; one outside the basic plane takes two
    // UTF-16 units (a surrogate pair).
    int units = 0;
    for (wchar_t c : ORLUTIL::StringHelper::UTF8toW(utf8)) units += static_cast<unsigned long>(c) > 0xFFFF ? 2 : 1;
    return units;
}
}  // namespace

void CMultiFormatChatMessage::AppendText(const std::wstring& text)
{
    Auth::Buddy::Common::MultiFormatChatItem* item = m_list.add_chatitems();
    item->set_format(kTextFormat);
    item->set_content(ORLUTIL::StringHelper::WtoUTF8(text));
}

void CMultiFormatChatMessage::__Trim()
{
    const int count = m_list.chatitems_size();
    if (count >= 1 && m_list.chatitems(0).format() == kTextFormat)
    {
        const std::wstring text = ORLUTIL::StringHelper::UTF8toW(m_list.chatitems(0).content());
        const std::wstring trimmed = TrimWide(text, count == 1);
        if (count == 1 && trimmed.empty())
        {
            Clear();
            return;
        }
        m_list.mutable_chatitems(0)->set_content(ORLUTIL::StringHelper::WtoUTF8(trimmed));
    }
    if (count >= 2 && m_list.chatitems(count - 1).format() == kTextFormat)
    {
        std::string* content = m_list.mutable_chatitems(count - 1)->mutable_content();
        size_t end = content->size();
        while (end > 0 && IsAsciiWhiteSpace((*content)[end - 1])) --end;
        content->resize(end);
    }
}

void CMultiFormatChatMessage::Serialize(std::vector<char>& out, bool trim)
{
    if (trim)
        __Trim();
    if (m_list.chatitems_size() == 0)
        return;
    const std::string bytes = m_list.SerializePartialAsString();
    out.assign(bytes.begin(), bytes.end());
}

bool CMultiFormatChatMessage::Parse(const std::vector<char>& bytes)
{
    if (bytes.empty())
        return false;
    return m_list.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

int CMultiFormatChatMessage::GetItemCount() const
{
    return m_list.chatitems_size();
}

bool CMultiFormatChatMessage::GetItem(int index, std::string& format, std::string& content) const
{
    if (index < 0 || index >= m_list.chatitems_size())
        return false;
    const Auth::Buddy::Common::MultiFormatChatItem& item = m_list.chatitems(index);
    format = item.format();
    content = item.content();
    return true;
}

void CMultiFormatChatMessage::Clear()
{
    m_list.Clear();
}

int GetChatDisplayLength(const std::vector<char>& bytes)
{
    Auth::Buddy::Common::MultiFormatChatList list;
    if (!bytes.empty() && list.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) &&
        list.chatitems_size() > 0)
    {
        int length = 0;
        for (const Auth::Buddy::Common::MultiFormatChatItem& item : list.chatitems())
            length += item.format() == kEmoticonFormat ? 1 : Utf16Length(item.content());
        return length;
    }
    // Not a list: plain text up to its first NUL byte.
    const std::string text(bytes.data(), std::find(bytes.begin(), bytes.end(), '\0') - bytes.begin());
    return Utf16Length(text);
}
