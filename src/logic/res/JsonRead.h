#pragma once
// Reading service replies with the Boost property tree. The text is checked by
// the bounded JSON check first (the tree's parser recurses once per level of
// nesting), and members are read where a missing member has a fallback but a
// member that is present and no valid value of the type is an error
// (ptree_bad_data), unlike ptree's get with a default.
#include <boost/property_tree/ptree.hpp>
#include <istream>
#include <string>

#include "boundedjson/BoundedJson.h"

namespace ManagerNS
{
// A reply's text and what the bounded check says of it.
struct CheckedJson
{
    std::string text;
    DataNS::JsonVerdict verdict = DataNS::JsonVerdict::Malformed;
};

// Reads the stream (at most one byte past the size bound) and checks it.
CheckedJson ReadCheckedJson(std::istream& stream);

// The tree of a checked text; throws json_parser_error, as read_json does on
// bad text, unless the verdict is Ok.
void ReadJsonTree(const CheckedJson& json, boost::property_tree::ptree& root);

template <class T>
T JsonMemberOr(const boost::property_tree::ptree& node, const char* key, T fallback)
{
    const auto child = node.get_child_optional(boost::property_tree::ptree::path_type(key, '\0'));
    if (!child)
        return fallback;
    return child->get_value<T>();
}
}  // namespace ManagerNS
