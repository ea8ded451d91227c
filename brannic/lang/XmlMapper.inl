#pragma once
#include <rapidxml.hpp>

namespace ORLUTIL
{
namespace XmlMapper
{

template <class Fn>
void ForEachChild(const rapidxml::xml_node<char>* parent, const char* child, Fn fn)
{
    if (parent == nullptr)
        return;
    for (rapidxml::xml_node<char>* n = parent->first_node(child); n != nullptr; n = n->next_sibling(child))
        fn(n);
}

}  // namespace XmlMapper
}  // namespace ORLUTIL
