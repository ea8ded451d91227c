#pragma once
// JSON replies of the service and of the file store, read within bounds. The
// replies come over the network (some over plain HTTP at every start), so a
// reader must not let a body decide how deep the parser recurses or how much it
// holds: a text longer than kMaxJsonBytes, or whose arrays and objects nest
// deeper than kMaxJsonDepth, is refused before anything is built from it. The
// check reads iteratively (its stack is on the heap) and stops at the first
// level too deep.
#include <rapidjson/document.h>

#include <cstddef>
#include <string_view>

namespace DataNS
{
// Far above any reply of the service (a full gift list is a few tens of KB, the
// deepest reply nests four levels).
constexpr size_t kMaxJsonBytes = 2 * 1024 * 1024;
constexpr unsigned kMaxJsonDepth = 64;

enum class JsonVerdict
{
    Ok,         // one JSON document within the bounds
    Malformed,  // no JSON document (or more than one)
    TooLarge,   // longer than kMaxJsonBytes; not read at all
    TooDeep,    // nests deeper than kMaxJsonDepth; reading stopped there
};

// A verdict that refuses the text for its size or nesting, not its syntax.
inline bool BreaksBounds(JsonVerdict verdict)
{
    return verdict == JsonVerdict::TooLarge || verdict == JsonVerdict::TooDeep;
}

// Checks `text` without building anything. Numbers are not converted (readers
// with their own number rules, such as the property tree, decide on them),
// though one past the range of a double is refused as no number.
JsonVerdict CheckJson(std::string_view text);

// Builds `document` from `text` in the same single bounded pass; on any verdict
// but Ok the document is null.
JsonVerdict ParseBoundedJson(std::string_view text, rapidjson::Document& document);
}  // namespace DataNS
