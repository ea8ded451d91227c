#pragma once
// Writing a reader's result back as JSON, for the targets whose oracle is a
// second parse of that text: what the reader took from the input it must take
// again, unchanged, from its own re-serialisation.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <functional>
#include <string>

namespace FuzzSupport
{
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

inline std::string WriteJson(const std::function<void(JsonWriter&)>& write)
{
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    write(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

inline void Text(JsonWriter& writer, const char* key, const std::string& value)
{
    writer.Key(key);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

inline void Number(JsonWriter& writer, const char* key, int64_t value)
{
    writer.Key(key);
    writer.Int64(value);
}
}  // namespace FuzzSupport
