#pragma once
// Reading the dictionary's XML documents, plain or packed in the Sorbel container.
#include <string>
#include <unordered_map>
#include <vector>

#include "brannic/lang/MultiLang.h"

namespace ORLUTIL
{
namespace LangDoc
{

struct KeyItem
{
    std::string code;
    std::string name;
    std::string id;
};

struct KeyData
{
    std::unordered_map<std::string, KeyItem> items;  // code -> item, "default" included
    std::unordered_map<std::string, std::string> idToCode;
    std::vector<std::string> order;  // codes in order of first appearance
};

// A "resources" document into `table` (entries of later elements replace earlier ones with the same
// key). False when the bytes cannot be read as a document; a document without that top element
// succeeds with no entries.
bool ReadStringTable(const std::string& input, MultiLang::Table& table);

// A "config" document into `data` (the reverse map is left to the caller).
bool ReadKeyData(const std::string& input, KeyData& data);

}  // namespace LangDoc
}  // namespace ORLUTIL
