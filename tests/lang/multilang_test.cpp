/*
 * Tests the language dictionary: key data that lists language codes, names and ids plus a default,
 * per-instance tables loaded by addDict from a base document and a language document, and trans
 * lookups on C strings, std::string and wide text. Key data and the current language are
 * process-wide, so the fixture reloads kKeyData before each test, and each test sets its own
 * language. Each test takes an instance from Fresh, so no test sees another test's tables.
 * Documents are passed either as plain XML or packed through Packed, and both forms must load the
 * same way.
 */
#include "brannic/lang/MultiLang.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lang_test_docs.h"

namespace
{

using LangTest::Packed;
using LangTest::Resources;
using ORLUTIL::MultiLang;

// Each test uses its own instance id; key data and the current language are process-wide, so every
// test sets the ones it needs.
class MultiLangTest : public testing::Test
{
protected:
    // Reloading also sets the current language to the "default" item's value, "en" here, so a test
    // that needs "th" must call setLang after this runs.
    void SetUp() override { ASSERT_TRUE(MultiLang::setLanguageKeyData(LangTest::kKeyData)); }
    static MultiLang* Fresh()
    {
        // The counter is static and never reset between tests, so ids run 1000, 1001, … and no
        // instance id repeats within the process.
        static int next = 1000;
        return MultiLang::get(next++);
    }
};

TEST_F(MultiLangTest, KeyDataQueries)
{
    EXPECT_STREQ("en", MultiLang::getDefaultLang());
    EXPECT_STREQ("en", MultiLang::getLang());  // loading key data resets the current language
    struct Case
    {
        const char* code;
        const char* name;
        const char* id;
        bool valid;
    };
    // "dup" appears twice in kKeyData and the later item wins ("Second", "78"). "bare" has no
    // attributes but is still valid. The "default" item is readable by name and id but is not a
    // valid language.
    const Case cases[] = {
        {"en", "English", "1033", true}, {"th", "Thai", "1054", true}, {"dup", "Second", "78", true},
        {"bare", "", "", true},          {"xx", "", "", false},        {"default", "en", "0", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.name, MultiLang::getLanguageName(c.code)) << c.code;
        EXPECT_STREQ(c.id, MultiLang::getLanguageIdFromCode(c.code)) << c.code;
        EXPECT_EQ(c.valid, MultiLang::isValidLanguageCode(c.code)) << c.code;
    }
    EXPECT_FALSE(MultiLang::isValidLanguageCode(nullptr));
    EXPECT_STREQ("", MultiLang::getLanguageName(nullptr));

    EXPECT_STREQ("th", MultiLang::getLanguageCodeFromId("1054"));
    EXPECT_STREQ("dup", MultiLang::getLanguageCodeFromId("78"));
    const char* unknown = "4242";
    // An unknown id comes back as the very pointer passed in, which is why EXPECT_EQ compares
    // pointers here rather than text.
    EXPECT_EQ(unknown, MultiLang::getLanguageCodeFromId(unknown));
    const char* same = "same";  // id equals its code: not in the reverse map
    EXPECT_EQ(same, MultiLang::getLanguageCodeFromId(same));
    EXPECT_STREQ("", MultiLang::getLanguageCodeFromId(nullptr));

    // The stale entry must vanish, so getLanguageMap clears its output first. The "default" item
    // is absent from the expected map.
    std::unordered_map<std::string, std::string> map{{"stale", "x"}};
    ASSERT_TRUE(MultiLang::getLanguageMap(map));
    const std::unordered_map<std::string, std::string> want{
        {"en", "English"}, {"th", "Thai"}, {"same", "Same"}, {"dup", "Second"}, {"bare", ""}};
    EXPECT_EQ(want, map);
}

TEST_F(MultiLangTest, KeyDataLoadingRules)
{
    MultiLang::setLang("th");
    // Without a "default" item the language becomes empty.
    ASSERT_TRUE(MultiLang::setLanguageKeyData("<config><item k=\"th\" v=\"Thai\" id=\"1054\"/></config>"));
    EXPECT_STREQ("", MultiLang::getLang());
    EXPECT_STREQ("", MultiLang::getDefaultLang());

    // A failed load leaves empty key data and the current language as it was.
    MultiLang::setLang("th");
    // After each failed load, getLanguageMap still returns true with an empty map. Before any
    // load, the fresh-process test expects false instead.
    for (const std::string& bad : {std::string("<co"), std::string("<config><item"), std::string("")})
    {
        EXPECT_FALSE(MultiLang::setLanguageKeyData(bad)) << bad;
        EXPECT_STREQ("th", MultiLang::getLang());
        EXPECT_STREQ("", MultiLang::getLanguageName("th"));
        std::unordered_map<std::string, std::string> map;
        EXPECT_TRUE(MultiLang::getLanguageMap(map));
        EXPECT_TRUE(map.empty());
    }

    // Enciphered key data is accepted.
    ASSERT_TRUE(MultiLang::setLanguageKeyData(Packed(LangTest::kKeyData)));
    EXPECT_STREQ("Thai", MultiLang::getLanguageName("th"));
    EXPECT_STREQ("en", MultiLang::getLang());

    // The wide overload must set the same narrow code.
    MultiLang::setLang(L"th");
    EXPECT_STREQ("th", MultiLang::getLang());
}

TEST_F(MultiLangTest, FallbackOrder)
{
    MultiLang* dict = Fresh();
    ASSERT_TRUE(dict->addDict(Resources({{"OK", "OK"}, {"Cancel", "Cancel"}, {"Only base", "Base text"}}),
                              Resources({{"OK", "ตกลง"}, {"Cancel", "ยกเลิก"}, {"Only lang", "Lang text"}}),
                              false));
    struct Case
    {
        const char* lang;
        const char* key;
        const char* want;  // null: the key pointer itself
    };
    // A lookup uses the language table only when the current language differs from the default. It
    // then falls back to the base table and finally to the key itself. "fr" has no table of its
    // own, so it reads the single loaded language table.
    const Case cases[] = {
        {"th", "OK", "ตกลง"},
        {"th", "Only base", "Base text"},
        {"th", "Only lang", "Lang text"},
        {"th", "Nowhere", nullptr},
        {"en", "OK", "OK"},  // current == default: the language table is ignored
        {"en", "Only lang", nullptr},
        {"fr", "OK", "ตกลง"},  // any other language consults the one language table
    };
    for (const Case& c : cases)
    {
        MultiLang::setLang(c.lang);
        const char* got = dict->trans(c.key);
        if (c.want == nullptr)
            EXPECT_EQ(c.key, got) << c.lang << "/" << c.key;
        else
            EXPECT_STREQ(c.want, got) << c.lang << "/" << c.key;
        const std::string key(c.key);
        // When no text is found, the std::string overload returns a reference to the caller's own
        // argument, so the address check below holds.
        const std::string& ref = dict->trans(key);
        if (c.want == nullptr)
            EXPECT_EQ(&key, &ref);
        else
            EXPECT_EQ(c.want, ref);
    }
    // A null key yields null rather than a crash.
    EXPECT_EQ(nullptr, dict->trans(static_cast<const char*>(nullptr)));
}

TEST_F(MultiLangTest, AddDictMergeRules)
{
    MultiLang::setLang("th");
    MultiLang* dict = Fresh();
    const std::string base = Resources({{"A", "a1"}});
    // The base document identifies a merge. Repeating it without force reads neither document.
    ASSERT_TRUE(dict->addDict(base, Resources({{"A", "th-a1"}}), false));
    // Same base, force false: nothing is read, so even an unreadable language document passes.
    EXPECT_TRUE(dict->addDict(base, "<broken", false));
    // Force: both are read again; new keys arrive, existing keys keep their first text.
    ASSERT_TRUE(dict->addDict(base, Resources({{"A", "th-a2"}, {"B", "th-b"}}), true));
    // "A" keeps "th-a1" from the first load even though the forced reload offered "th-a2". Merges
    // only add keys that are missing.
    EXPECT_STREQ("th-a1", dict->trans("A"));
    EXPECT_STREQ("th-b", dict->trans("B"));
    // A pointer handed out earlier keeps its text after later merges.
    const char* held = dict->trans("A");
    // A different base with an empty language document merges too. The earlier pointer stays valid
    // and unchanged, so stored texts are never replaced or moved.
    ASSERT_TRUE(dict->addDict(Resources({{"A", "other"}, {"C", "c"}}), "", false));
    EXPECT_STREQ("th-a1", held);
    EXPECT_EQ(held, dict->trans("A"));
}

TEST_F(MultiLangTest, FailedLoadsChangeNothing)
{
    MultiLang::setLang("th");
    MultiLang* dict = Fresh();
    const std::string good = Resources({{"K", "base"}});
    // A valid packed container whose contents are not XML. It must fail like plain garbage does.
    const std::string notXml = Packed("this is not xml at all, not even close");
    struct Case
    {
        const char* why;
        std::string base;
        std::string lang;
    };
    const Case cases[] = {
        {"empty base", "", Resources({{"K", "x"}})},
        {"one byte", "<", ""},
        {"two bytes", "<a", ""},
        {"bad base", "<resources><string name=\"K\">x</resources>", ""},
        {"good base, bad language", good, "<resources><string"},
        {"good base, language of two bytes", good, "ab"},
        {"container without xml inside", notXml, ""},
        {"good base, container without xml", good, notXml},
    };
    for (const Case& c : cases)
    {
        // Every case fails as a whole, so the good base from the later cases must not leak "base"
        // into the table. The key pointer comes back unchanged.
        EXPECT_FALSE(dict->addDict(c.base, c.lang, false)) << c.why;
        const char* key = "K";
        EXPECT_EQ(key, dict->trans(key)) << c.why;
    }
    // The failed base was not remembered as merged: it loads once its language document is good.
    EXPECT_TRUE(dict->addDict(good, Resources({{"K", "th"}}), false));
    EXPECT_STREQ("th", dict->trans("K"));
}

TEST_F(MultiLangTest, DocumentReadingRules)
{
    MultiLang::setLang("en");
    MultiLang* dict = Fresh();
    // Another top element: readable, contributes nothing.
    EXPECT_TRUE(
        dict->addDict("<?xml version=\"1.0\"?><strings><string name=\"X\">x</string></strings>", "", false));
    const char* x = "X";
    EXPECT_EQ(x, dict->trans(x));

    // Within one document, a repeated name takes the last text ("second"), unlike merges across
    // documents. A string without a name is stored under the empty key, other elements are
    // skipped, entities are decoded and whitespace is kept as written.
    const std::string doc = std::string("\xEF\xBB\xBF") +  // byte-order mark
                            "<resources>"
                            "<string name=\"dup\">first</string>"
                            "<string name=\"dup\">second</string>"
                            "<string>no name</string>"
                            "<other name=\"ignored\">x</other>"
                            "<string name=\"ent\">a &amp; b &lt;c&gt; &#x0E01;&#65;</string>"
                            "<string name=\"ws\">  spaced  </string>"
                            "</resources>";
    ASSERT_TRUE(dict->addDict(doc, "", false));
    EXPECT_STREQ("second", dict->trans("dup"));
    EXPECT_STREQ("no name", dict->trans(""));
    const char* ignored = "ignored";
    EXPECT_EQ(ignored, dict->trans(ignored));
    EXPECT_STREQ(
        "a & b <c> \xE0\xB8\x81"
        "A",
        dict->trans("ent"));
    EXPECT_STREQ("  spaced  ", dict->trans("ws"));
}

TEST_F(MultiLangTest, EncipheredDocuments)
{
    MultiLang::setLang("th");
    MultiLang* dict = Fresh();
    ASSERT_TRUE(dict->addDict(Packed(Resources({{"Live", "Live"}, {"Gift", "Gift"}})),
                              Packed(Resources({{"Live", "ไลฟ์"}})), false));
    EXPECT_STREQ("ไลฟ์", dict->trans("Live"));
    EXPECT_STREQ("Gift", dict->trans("Gift"));
}

TEST_F(MultiLangTest, WideLookupsAreCachedForGood)
{
    MultiLang::setLang("th");
    MultiLang* dict = Fresh();
    // Looked up before any table exists, so the wide cache stores the key itself. Later loads do
    // not replace that entry.
    const std::wstring early = L"WideEarly-\u0E01";
    EXPECT_EQ(early, dict->trans(early));
    ASSERT_TRUE(dict->addDict(Resources({{"WideEarly-\xE0\xB8\x81", "base"}, {"WideLate", "base late"}}),
                              Resources({{"WideLate", "\xE0\xB8\x8A\xE0\xB9\x89\xE0\xB8\xB2"}}), false));
    EXPECT_EQ(early, dict->trans(early));  // cached before the tables were loaded
    EXPECT_EQ(L"\u0E0A\u0E49\u0E32", dict->trans(std::wstring(L"WideLate")));
    // A C-string wide lookup returns a pointer into the cache, so repeated calls return the same
    // address.
    const wchar_t* p = dict->trans(L"WideLate");
    EXPECT_EQ(p, dict->trans(L"WideLate"));
    EXPECT_EQ(nullptr, dict->trans(static_cast<const wchar_t*>(nullptr)));
    // The cache is shared by every instance.
    EXPECT_EQ(std::wstring(p), Fresh()->trans(std::wstring(L"WideLate")));
    // Text that is not valid Unicode on either side still yields an answer.
    const std::wstring surrogate(1, static_cast<wchar_t>(0xD800));
    EXPECT_EQ(surrogate, dict->trans(surrogate));
}

TEST_F(MultiLangTest, ConcurrentLookupsOnSeveralInstances)
{
    MultiLang::setLang("th");
    std::vector<MultiLang*> dicts;
    for (int i = 0; i < 3; ++i)
    {
        dicts.push_back(Fresh());
        ASSERT_TRUE(dicts.back()->addDict(Resources({{"k", "base"}}), Resources({{"k", "th"}}), false));
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 300; ++i)
                {
                    // Spreads the threads over the three instances. For example, t=2 and i=5 give
                    // index (2+5)%3 = 1.
                    MultiLang* d = dicts[static_cast<size_t>((t + i) % 3)];
                    // Each thread uses its own 50 keys, for example "conc-2-5". The four threads
                    // therefore insert into the shared wide cache at the same time, while every
                    // instance must keep answering "th" for "k".
                    const std::wstring key = L"conc-" + std::to_wstring(t) + L"-" + std::to_wstring(i % 50);
                    if (d->trans(key) != key)
                        ++mismatches;
                    if (std::string(d->trans("k")) != "th")
                        ++mismatches;
                    if (d->trans(std::wstring(L"k")) != L"th")
                        ++mismatches;
                }
            });
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, mismatches.load());
}

}  // namespace
