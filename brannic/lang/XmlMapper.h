#pragma once
// Thin layer over rapidxml for the dictionary readers: parse a private copy of a document, find its
// top element, and read every child element of one name into a map keyed by one of its attributes.
#include <memory>
#include <string>
#include <vector>

namespace rapidxml
{
template <class Ch>
class xml_node;
template <class Ch>
class xml_document;
}  // namespace rapidxml

namespace ORLUTIL
{
namespace XmlMapper
{

// Stands for an element's own text where an attribute name is expected.
extern const char* const kReservedNameValue;
extern const char* const kDefaultChild;      // "string"
extern const char* const kDefaultAttribute;  // "id"

class CDocument
{
public:
    CDocument();
    ~CDocument();
    // Parses a copy of text with the default flags. False for a parse error.
    bool Parse(const std::string& text);
    // The top element of that name, or null.
    rapidxml::xml_node<char>* Top(const char* name) const;

private:
    std::vector<char> buffer_;
    std::unique_ptr<rapidxml::xml_document<char>> doc_;
};

// Value of an attribute, or of the element's own text for kReservedNameValue; empty when absent.
std::string Value(const rapidxml::xml_node<char>* node, const char* name);

// Calls fn(element) for every child element of `parent` named `child`, in document order.
template <class Fn>
void ForEachChild(const rapidxml::xml_node<char>* parent, const char* child, Fn fn);

}  // namespace XmlMapper
}  // namespace ORLUTIL

#include "brannic/lang/XmlMapper.inl"
