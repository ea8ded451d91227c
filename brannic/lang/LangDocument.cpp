/*
 * Reads two XML documents, a string table and a key list, from bytes that are either a Sorbel
 * container or plain XML. ReadDocument does the shared part: it unpacks or copies the bytes,
 * parses them with XmlMapper, and passes the named top element to a reader. Each public function
 * supplies a reader that walks that element's children and fills the caller's table. Neither
 * function clears the target first, so a second call adds entries to the first call's results or
 * replaces them.
 */
#include "brannic/lang/LangDocument.h"

#include <climits>
#include <memory>
#include <rapidxml.hpp>

#include "brannic/lang/XmlMapper.h"
#include "sorbel/Container.h"

namespace ORLUTIL
{
namespace LangDoc
{

namespace
{

// Unpacks a container or takes the bytes as they are, parses them, and hands the top element (null
// when the document has another one) to `read`.
template <class Reader>
bool ReadDocument(const std::string& input, const char* topName, Reader read)
{
    // Inputs of 0 to 2 bytes are rejected before the container call. The unpacked or copied text
    // gets the same size check again below.
    if (input.size() < 3)
        return false;
    std::string text;
    unsigned char* unpacked = nullptr;
    int unpackedLen = 0;
    // The container call takes the length as an int, so a longer input skips it and is treated as
    // plain text.
    const bool packed =
        input.size() <= static_cast<size_t>(INT_MAX) &&
        Sorbel::TEADecryptAndUncompress(reinterpret_cast<const unsigned char*>(input.data()),
                                        static_cast<int>(input.size()), &unpacked, &unpackedLen);
    if (packed)
    {
        // Once the container accepted the bytes, its content is the document: the raw bytes are not
        // tried as XML.
        if (unpacked == nullptr)
            return false;
        // The unpacked buffer is owned from here and freed with delete[] when the function
        // returns, after its bytes are copied into `text`.
        std::unique_ptr<unsigned char[]> owned(unpacked);
        text.assign(reinterpret_cast<const char*>(unpacked), static_cast<size_t>(unpackedLen));
    }
    else
    {
        text = input;
    }
    if (text.size() <= 2)
        return false;
    XmlMapper::CDocument doc;
    if (!doc.Parse(text))
        return false;
    // The result is true once parsing succeeds, whatever `read` finds under the top element.
    read(doc.Top(topName));
    return true;
}

}  // namespace

bool ReadStringTable(const std::string& input, MultiLang::Table& table)
{
    return ReadDocument(input, "resources",
                        [&](const rapidxml::xml_node<char>* top)
                        {
                            XmlMapper::ForEachChild(top, XmlMapper::kDefaultChild,
                                                    [&](const rapidxml::xml_node<char>* n)
                                                    {
                                                        MultiLang::Entry entry;
                                                        entry.key = XmlMapper::Value(n, "name");
                                                        entry.text = XmlMapper::Value(
                                                            n, XmlMapper::kReservedNameValue);
                                                        // The key is copied before `entry` is moved, so the
                                                        // map key never depends on a string the move may
                                                        // empty. A later element with the same name replaces
                                                        // the earlier entry.
                                                        std::string key = entry.key;
                                                        table[key] = std::move(entry);
                                                    });
                        });
}

bool ReadKeyData(const std::string& input, KeyData& data)
{
    return ReadDocument(input, "config",
                        [&](const rapidxml::xml_node<char>* top)
                        {
                            XmlMapper::ForEachChild(top, "item",
                                                    [&](const rapidxml::xml_node<char>* n)
                                                    {
                                                        KeyItem item{XmlMapper::Value(n, "k"),
                                                                     XmlMapper::Value(n, "v"),
                                                                     XmlMapper::Value(n, "id")};
                                                        // The first item with a given code appends that code
                                                        // to `order`. A later item with the same code
                                                        // replaces the stored item but keeps its first
                                                        // position. For example, codes a, b, a give order
                                                        // [a, b], and items[a] holds the second a.
                                                        auto it = data.items.find(item.code);
                                                        if (it == data.items.end())
                                                        {
                                                            data.order.push_back(item.code);
                                                            data.items.emplace(item.code, std::move(item));
                                                        }
                                                        else
                                                        {
                                                            it->second = std::move(item);
                                                        }
                                                    });
                        });
}

}  // namespace LangDoc
}  // namespace ORLUTIL
