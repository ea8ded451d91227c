#pragma once
// Messages of the schemas by their full type name, as JSON for the control
// API (field names as in the schemas; bytes fields in base64).
#include <string>

namespace google
{
namespace protobuf
{
class Message;
}
}  // namespace google

namespace Lab
{
namespace Wire
{
std::string MessageToJson(const google::protobuf::Message& message);
// Reads body as a message of type (missing required fields allowed) and gives
// its JSON; false when the type is unknown or the body does not parse.
bool BodyToJson(const std::string& type, const std::string& body, std::string& json);
// Builds a message of type from JSON and serialises it; false with a reason.
bool JsonToBody(const std::string& type, const std::string& json, std::string& body, std::string& error);
}  // namespace Wire
}  // namespace Lab
