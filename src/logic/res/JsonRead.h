#pragma once
// Reading members of a parsed JSON document (Boost property tree) where a
// missing member has a fallback but a member that is present and no valid value
// of the type is an error (ptree_bad_data), unlike ptree's get with a default.
#include <boost/property_tree/ptree.hpp>

namespace ManagerNS
{
template <class T>
T JsonMemberOr(const boost::property_tree::ptree& node, const char* key, T fallback)
{
    const auto child = node.get_child_optional(boost::property_tree::ptree::path_type(key, '\0'));
    if (!child)
        return fallback;
    return child->get_value<T>();
}
}  // namespace ManagerNS
