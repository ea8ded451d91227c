#pragma once
// Translation of user-visible texts. An instance holds a base string table (the texts the keys are
// written in) and a table of the current language; a lookup returns the current language's text, else
// the base text, else the key. Process-wide language key data lists the known languages and names
// the default one. Documents may be plain UTF-8 XML or packed in the Sorbel container.
//
// Returned texts are owned by the library and stay valid until process exit; when a key is not found
// the narrow forms return the caller's own argument. Key data texts stay valid until the next
// setLanguageKeyData. get on a new id, setLang and setLanguageKeyData belong to start-up, before other
// threads look anything up.
#include <boost/thread/mutex.hpp>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "brannic/brannic_export.h"

namespace ORLUTIL
{

class BRANNIC_API MultiLang
{
public:
    struct Entry
    {
        std::string key;
        std::string text;
        unsigned char flag = 0;
    };
    typedef std::unordered_map<std::string, Entry> Table;

    ~MultiLang();
    MultiLang(const MultiLang&) = delete;
    MultiLang& operator=(const MultiLang&) = delete;

    // Merges a base string table and, when langDoc is not empty, a current-language table. Keys
    // already present keep their first text. A base document merged before is skipped unless force is
    // set. False, with nothing merged, when either document cannot be read.
    bool addDict(const std::string& baseDoc, const std::string& langDoc, bool force);

    const char* trans(const char* key);
    const std::string& trans(const std::string& key);
    // Wide lookups are cached process-wide on first use and never refreshed.
    const wchar_t* trans(const wchar_t* key);
    const std::wstring& trans(const std::wstring& key);

    // The instance for `id`, created empty on first use; never destroyed before process exit.
    static MultiLang* get(int id);

    static void setLang(const char* code);
    static void setLang(const wchar_t* code);
    static const char* getLang();

    // Replaces the key data (the old data is gone even when the document fails to load); on success
    // the current language becomes the default language.
    static bool setLanguageKeyData(const std::string& doc);
    static const char* getDefaultLang();
    static const char* getLanguageName(const char* code);
    static const char* getLanguageIdFromCode(const char* code);
    static const char* getLanguageCodeFromId(const char* id);
    static bool getLanguageMap(std::unordered_map<std::string, std::string>& out);
    static bool isValidLanguageCode(const char* code);

private:
    MultiLang();
    const std::string* __Lookup(const std::string& key);

    std::unordered_set<std::string> mergedDocs_;
    std::unique_ptr<Table> baseTable_;
    std::unique_ptr<Table> langTable_;
    boost::mutex tableMutex_;
};

}  // namespace ORLUTIL
