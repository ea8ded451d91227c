// Runs alone in its process: the dictionary before any key data or language was set.
#include <gtest/gtest.h>

#include "brannic/lang/MultiLang.h"
#include "lang_test_docs.h"

namespace
{

using ORLUTIL::MultiLang;

TEST(MultiLangFresh, WithoutKeyDataOnlyTheBaseTableCounts)
{
    EXPECT_STREQ("", MultiLang::getLang());
    EXPECT_STREQ("", MultiLang::getDefaultLang());
    EXPECT_STREQ("", MultiLang::getLanguageName("en"));
    EXPECT_STREQ("", MultiLang::getLanguageIdFromCode("en"));
    EXPECT_STREQ("", MultiLang::getLanguageCodeFromId("1033"));
    EXPECT_FALSE(MultiLang::isValidLanguageCode("en"));
    std::unordered_map<std::string, std::string> map{{"stale", "x"}};
    EXPECT_FALSE(MultiLang::getLanguageMap(map));
    EXPECT_TRUE(map.empty());

    MultiLang* dict = MultiLang::get(0);
    EXPECT_EQ(dict, MultiLang::get(0));
    // A wide lookup before anything is loaded caches the key itself, for good.
    EXPECT_EQ(L"Hello", dict->trans(std::wstring(L"Hello")));

    ASSERT_TRUE(dict->addDict(LangTest::Resources({{"Hello", "Hello!"}}),
                              LangTest::Resources({{"Hello", "Sawasdee"}, {"Bye", "La gon"}}), false));
    // Current and default language are both empty, hence equal: the language table is ignored.
    EXPECT_STREQ("Hello!", dict->trans("Hello"));
    const char* bye = "Bye";
    EXPECT_EQ(bye, dict->trans(bye));
    EXPECT_EQ(L"Hello", dict->trans(std::wstring(L"Hello")));
}

}  // namespace
