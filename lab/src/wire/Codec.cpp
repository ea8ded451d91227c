/*
 * Converts message bodies between their serialized protobuf form and JSON, choosing the message
 * class by its full type name. NewMessage looks the name up in the generated descriptor pool and
 * clones the generated prototype, so only types compiled into the program are found. BodyToJson
 * and JsonToBody each build a fresh message this way. Both use partial parse and serialize, so
 * missing required fields never fail a conversion.
 */
#include "wire/Codec.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <memory>

namespace Lab
{
namespace Wire
{
namespace
{
// Returns null when the name is unknown or has no generated prototype; otherwise the caller owns a
// new, empty message.
std::unique_ptr<google::protobuf::Message> NewMessage(const std::string& type)
{
    const google::protobuf::Descriptor* descriptor =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(type);
    if (descriptor == nullptr)
        return nullptr;
    const google::protobuf::Message* prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);
    return prototype == nullptr ? nullptr : std::unique_ptr<google::protobuf::Message>(prototype->New());
}
}  // namespace

std::string MessageToJson(const google::protobuf::Message& message)
{
    google::protobuf::util::JsonPrintOptions options;
    options.preserve_proto_field_names = true;
    std::string json;
    if (!google::protobuf::util::MessageToJsonString(message, &json, options).ok())
        return "{}";
    return json;
}

bool BodyToJson(const std::string& type, const std::string& body, std::string& json)
{
    std::unique_ptr<google::protobuf::Message> message = NewMessage(type);
    if (!message || !message->ParsePartialFromString(body))
        return false;
    json = MessageToJson(*message);
    return true;
}

bool JsonToBody(const std::string& type, const std::string& json, std::string& body, std::string& error)
{
    std::unique_ptr<google::protobuf::Message> message = NewMessage(type);
    if (!message)
    {
        error = "unknown message type " + type;
        return false;
    }
    google::protobuf::util::JsonParseOptions options;
    const auto status = google::protobuf::util::JsonStringToMessage(json, message.get(), options);
    if (!status.ok())
    {
        error = std::string(status.message());
        return false;
    }
    body.clear();
    message->SerializePartialToString(&body);
    return true;
}
}  // namespace Wire
}  // namespace Lab
