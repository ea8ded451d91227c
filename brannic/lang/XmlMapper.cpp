/*
 * Parses a private, zero-terminated copy of a document with rapidxml and reads values out of its
 * elements. Parse must run before Top, and Value needs a node from that parse; those nodes point
 * into buffer_, so they last only until the next Parse or destruction.
 */
#include "brannic/lang/XmlMapper.h"

#include <cstring>
#include <rapidxml.hpp>

namespace ORLUTIL
{
namespace XmlMapper
{

const char* const kReservedNameValue = "__reserved_name_value__";
const char* const kDefaultChild = "string";
const char* const kDefaultAttribute = "id";

CDocument::CDocument() : doc_(new rapidxml::xml_document<char>()) {}

CDocument::~CDocument() = default;

bool CDocument::Parse(const std::string& text)
{
    // rapidxml parses in place and needs a terminating zero.
    buffer_.assign(text.begin(), text.end());
    buffer_.push_back('\0');
    // Drops the nodes of any earlier parse before buffer_'s new text is parsed.
    doc_->clear();
    try
    {
        doc_->parse<rapidxml::parse_default>(buffer_.data());
    }
    catch (const rapidxml::parse_error&)
    {
        return false;
    }
    return true;
}

rapidxml::xml_node<char>* CDocument::Top(const char* name) const
{
    return doc_->first_node(name);
}

std::string Value(const rapidxml::xml_node<char>* node, const char* name)
{
    if (node == nullptr)
        return std::string();
    // name must not be null. For <string id="a">Hi</string>, the reserved name gives "Hi" and "id"
    // gives "a".
    if (std::strcmp(name, kReservedNameValue) == 0)
        return std::string(node->value(), node->value_size());
    const rapidxml::xml_attribute<char>* attr = node->first_attribute(name);
    return attr ? std::string(attr->value(), attr->value_size()) : std::string();
}

}  // namespace XmlMapper
}  // namespace ORLUTIL
