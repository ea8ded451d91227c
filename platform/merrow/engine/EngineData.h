#pragma once
// The engine's settings bag: integer and text values by key. A value set as a
// default never replaces one that was set without the flag.
#include <map>
#include <mutex>
#include <string>

#include "platform/merrow/StreamSDK.h"

namespace merrow
{
class EngineData : public nsStreamSDK::Data
{
public:
    void SetInt(const char* key, int64_t value, bool isDefault) override;
    void SetString(const char* key, const char* value, bool isDefault) override;
    bool GetInt(const char* key, int64_t* value) const override;
    bool GetString(const char* key, std::string* value) const override;

    // Helpers for the engine's own readers.
    int64_t IntOr(const char* key, int64_t fallback) const;
    std::string StringOr(const char* key, const std::string& fallback) const;

private:
    template <class T>
    struct Entry
    {
        T value{};
        bool isDefault = true;
    };
    template <class T>
    static void Store(std::map<std::string, Entry<T>>& map, const char* key, T value, bool isDefault);

    mutable std::mutex m_mutex;
    std::map<std::string, Entry<int64_t>> m_ints;
    std::map<std::string, Entry<std::string>> m_strings;
};

// Reads any Data (the engine only ever sees its own, but the caller holds the
// base class).
int64_t DataInt(const nsStreamSDK::Data* data, const char* key, int64_t fallback);
std::string DataString(const nsStreamSDK::Data* data, const char* key, const std::string& fallback);
}  // namespace merrow
