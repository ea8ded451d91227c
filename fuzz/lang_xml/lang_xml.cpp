// The dictionary documents: a string table ("resources") or the language key
// data ("config"), plain XML or packed in the container. The key data goes
// through the library's public loader and every language it lists is then
// looked up, so the tables built from the document are walked too.
//
// Input: one byte choosing the document kind (even: string table, odd: key
// data), then the document.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "brannic/lang/LangDocument.h"
#include "brannic/lang/MultiLang.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string doc(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) == 0)
    {
        ORLUTIL::MultiLang::Table table;
        if (!ORLUTIL::LangDoc::ReadStringTable(doc, table))
            return 0;
        for (const auto& entry : table)
            if (entry.first != entry.second.key)
                std::abort();
        return 0;
    }
    if (!ORLUTIL::MultiLang::setLanguageKeyData(doc))
        return 0;
    std::unordered_map<std::string, std::string> languages;
    ORLUTIL::MultiLang::getLanguageMap(languages);
    for (const auto& language : languages)
    {
        const char* code = language.first.c_str();
        ORLUTIL::MultiLang::isValidLanguageCode(code);
        ORLUTIL::MultiLang::getLanguageName(code);
        if (const char* id = ORLUTIL::MultiLang::getLanguageIdFromCode(code))
            ORLUTIL::MultiLang::getLanguageCodeFromId(id);
    }
    if (ORLUTIL::MultiLang::getDefaultLang() == nullptr)
        std::abort();
    return 0;
}
