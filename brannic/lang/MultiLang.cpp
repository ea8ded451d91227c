#include "brannic/lang/MultiLang.h"

#include <exception>
#include <mutex>

#include "brannic/lang/LangDocument.h"
#include "brannic/string/StringHelper.h"

namespace ORLUTIL
{

namespace
{

const char kEmpty[] = "";

// Process-wide dictionary state. Held on the heap and never destroyed, so lookups made while other
// static objects are torn down at exit still find it.
struct LangState
{
    std::mutex instancesMutex;
    std::unordered_map<int, std::shared_ptr<MultiLang>> instances;
    std::string currentLang;
    std::unique_ptr<LangDoc::KeyData> keyData;
    // One cache for every instance, so one lock for every instance: two instances filling it at the
    // same time would otherwise corrupt it.
    std::mutex wideMutex;
    std::unordered_map<std::wstring, std::wstring> wideCache;
};

LangState& State()
{
    static LangState* state = new LangState();
    return *state;
}

const LangDoc::KeyItem* FindItem(const char* code)
{
    const LangState& s = State();
    if (code == nullptr || !s.keyData)
        return nullptr;
    auto it = s.keyData->items.find(code);
    return it == s.keyData->items.end() ? nullptr : &it->second;
}

const std::string* FindText(const MultiLang::Table& table, const std::string& key)
{
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second.text;
}

}  // namespace

MultiLang::MultiLang() : baseTable_(new Table()), langTable_(new Table()) {}

MultiLang::~MultiLang() = default;

MultiLang* MultiLang::get(int id)
{
    LangState& s = State();
    std::lock_guard<std::mutex> lock(s.instancesMutex);
    std::shared_ptr<MultiLang>& slot = s.instances[id];
    if (!slot)
        slot.reset(new MultiLang());
    return slot.get();
}

bool MultiLang::addDict(const std::string& baseDoc, const std::string& langDoc, bool force)
{
    if (!force)
    {
        boost::mutex::scoped_lock lock(tableMutex_);
        if (mergedDocs_.count(baseDoc) != 0)
            return true;
    }
    if (baseDoc.empty())
        return false;
    Table base, lang;
    if (!LangDoc::ReadStringTable(baseDoc, base))
        return false;
    if (!langDoc.empty() && !LangDoc::ReadStringTable(langDoc, lang))
        return false;

    boost::mutex::scoped_lock lock(tableMutex_);
    // insert keeps an existing key's entry: texts handed out earlier must never change.
    baseTable_->insert(base.begin(), base.end());
    if (!lang.empty())
        langTable_->insert(lang.begin(), lang.end());
    mergedDocs_.insert(baseDoc);
    return true;
}

const std::string* MultiLang::__Lookup(const std::string& key)
{
    const LangState& s = State();
    const char* defaultLang = getDefaultLang();
    if (s.currentLang != defaultLang)
    {
        if (const std::string* text = FindText(*langTable_, key))
            return text;
    }
    return FindText(*baseTable_, key);
}

const char* MultiLang::trans(const char* key)
{
    if (key == nullptr)
        return nullptr;
    boost::mutex::scoped_lock lock(tableMutex_);
    const std::string* text = __Lookup(key);
    return text ? text->c_str() : key;
}

const std::string& MultiLang::trans(const std::string& key)
{
    boost::mutex::scoped_lock lock(tableMutex_);
    const std::string* text = __Lookup(key);
    return text ? *text : key;
}

const std::wstring& MultiLang::trans(const std::wstring& key)
{
    LangState& s = State();
    std::lock_guard<std::mutex> lock(s.wideMutex);
    auto it = s.wideCache.find(key);
    if (it != s.wideCache.end())
        return it->second;
    std::wstring text;
    try
    {
        const std::string narrowKey = StringHelper::WtoUTF8(key);
        const std::string& found = trans(narrowKey);
        // A key no table holds yields the key itself, not its round trip through UTF-8, which may
        // have replaced characters that are not valid Unicode.
        text = (&found == &narrowKey) ? key : StringHelper::UTF8toW(found);
    }
    catch (const std::exception&)
    {
        // A key or text that is not valid Unicode translates to the key itself: lookups never fail.
        text = key;
    }
    return s.wideCache.emplace(key, std::move(text)).first->second;
}

const wchar_t* MultiLang::trans(const wchar_t* key)
{
    if (key == nullptr)
        return nullptr;
    return trans(std::wstring(key)).c_str();
}

void MultiLang::setLang(const char* code)
{
    State().currentLang = code ? code : kEmpty;
}

void MultiLang::setLang(const wchar_t* code)
{
    if (code == nullptr)
    {
        State().currentLang.clear();
        return;
    }
    try
    {
        State().currentLang = StringHelper::WtoUTF8(std::wstring(code));
    }
    catch (const std::exception&)
    {
        // Not valid Unicode: no language code can match it, so the current one stays.
    }
}

const char* MultiLang::getLang()
{
    return State().currentLang.c_str();
}

bool MultiLang::setLanguageKeyData(const std::string& doc)
{
    LangState& s = State();
    s.keyData.reset(new LangDoc::KeyData());
    LangDoc::KeyData& data = *s.keyData;
    if (!LangDoc::ReadKeyData(doc, data))
    {
        data = LangDoc::KeyData();
        return false;
    }
    for (const std::string& code : data.order)
    {
        const LangDoc::KeyItem& item = data.items[code];
        if (code != "default" && item.id != item.code)
            data.idToCode.emplace(item.id, item.code);
    }
    s.currentLang = getDefaultLang();
    return true;
}

const char* MultiLang::getDefaultLang()
{
    const LangDoc::KeyItem* item = FindItem("default");
    return item ? item->name.c_str() : kEmpty;
}

const char* MultiLang::getLanguageName(const char* code)
{
    const LangDoc::KeyItem* item = FindItem(code);
    return item ? item->name.c_str() : kEmpty;
}

const char* MultiLang::getLanguageIdFromCode(const char* code)
{
    const LangDoc::KeyItem* item = FindItem(code);
    return item ? item->id.c_str() : kEmpty;
}

const char* MultiLang::getLanguageCodeFromId(const char* id)
{
    const LangState& s = State();
    if (id == nullptr || !s.keyData)
        return kEmpty;
    auto it = s.keyData->idToCode.find(id);
    return it == s.keyData->idToCode.end() ? id : it->second.c_str();
}

bool MultiLang::getLanguageMap(std::unordered_map<std::string, std::string>& out)
{
    out.clear();
    const LangState& s = State();
    if (!s.keyData)
        return false;
    for (const auto& kv : s.keyData->items)
        if (kv.first != "default")
            out.emplace(kv.first, kv.second.name);
    return true;
}

bool MultiLang::isValidLanguageCode(const char* code)
{
    const LangDoc::KeyItem* item = FindItem(code);
    return item != nullptr && item->code != "default";
}

}  // namespace ORLUTIL
