/*
 * Stores integer and string values by key, guarded by one mutex, and marks each value as a default
 * or not. A default never replaces a value that was set explicitly, while an explicit value
 * replaces anything. The free helpers read an SDK Data object and fall back to a given value when
 * the object is null or lacks the key.
 */
#include "platform/merrow/engine/EngineData.h"

namespace merrow
{
// Example: an explicit 5 followed by a default 7 keeps 5, while a default 7 followed by an
// explicit 5 stores 5. A null key is ignored.
template <class T>
void EngineData::Store(std::map<std::string, Entry<T>>& map, const char* key, T value, bool isDefault)
{
    if (!key)
        return;
    auto found = map.find(key);
    if (found != map.end() && isDefault && !found->second.isDefault)
        return;
    Entry<T>& entry = map[key];
    entry.value = std::move(value);
    entry.isDefault = isDefault;
}

void EngineData::SetInt(const char* key, int64_t value, bool isDefault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Store(m_ints, key, value, isDefault);
}

void EngineData::SetString(const char* key, const char* value, bool isDefault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Store(m_strings, key, std::string(value ? value : ""), isDefault);
}

bool EngineData::GetInt(const char* key, int64_t* value) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null key reads as absent rather than being looked up.
    auto found = key ? m_ints.find(key) : m_ints.end();
    if (found == m_ints.end())
        return false;
    *value = found->second.value;
    return true;
}

bool EngineData::GetString(const char* key, std::string* value) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = key ? m_strings.find(key) : m_strings.end();
    if (found == m_strings.end())
        return false;
    *value = found->second.value;
    return true;
}

// The fallback is returned only when the key is absent, never when the stored value is 0.
int64_t EngineData::IntOr(const char* key, int64_t fallback) const
{
    int64_t value = 0;
    return GetInt(key, &value) ? value : fallback;
}

std::string EngineData::StringOr(const char* key, const std::string& fallback) const
{
    std::string value;
    return GetString(key, &value) ? value : fallback;
}

int64_t DataInt(const nsStreamSDK::Data* data, const char* key, int64_t fallback)
{
    int64_t value = 0;
    // A null data object or a missing key gives the fallback.
    return data && data->GetInt(key, &value) ? value : fallback;
}

std::string DataString(const nsStreamSDK::Data* data, const char* key, const std::string& fallback)
{
    std::string value;
    return data && data->GetString(key, &value) ? value : fallback;
}
}  // namespace merrow
