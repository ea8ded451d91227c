/*
 * Reads a reply stream into text capped one byte past the JSON size bound and records the bounded
 * check's verdict. A property tree is built only from text whose verdict is Ok.
 */
#include "src/logic/res/JsonRead.h"

#include <boost/property_tree/json_parser.hpp>
#include <algorithm>
#include <sstream>

namespace ManagerNS
{
CheckedJson ReadCheckedJson(std::istream& stream)
{
    CheckedJson json;
    // Reading one byte past the bound lets the check see that a text is oversized without reading
    // all of it.
    const size_t most = DataNS::kMaxJsonBytes + 1;
    char block[8192];
    while (json.text.size() < most && stream.read(block, std::min(sizeof block, most - json.text.size())).gcount() > 0)
        json.text.append(block, static_cast<size_t>(stream.gcount()));
    json.verdict = DataNS::CheckJson(json.text);
    return json;
}

void ReadJsonTree(const CheckedJson& json, boost::property_tree::ptree& root)
{
    if (json.verdict != DataNS::JsonVerdict::Ok)
        throw boost::property_tree::json_parser_error("no bounded JSON document", std::string(), 0);
    std::istringstream stream(json.text);
    boost::property_tree::read_json(stream, root);
}
}  // namespace ManagerNS
