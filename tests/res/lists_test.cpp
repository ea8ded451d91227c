// The banner list, the gift lists and the singer missions, each read from the
// lab (its control API changes the replies) or parsed from a fixture text.
#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ResTestSupport.h"
#include "ZVLCommonProtocol.pb.h"
#include "boundedjson/BoundedJson.h"
#include "program/ProgramTestSupport.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/app/path/PathManager.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/res/AdvBannerManager.h"
#include "src/logic/res/GiftManager.h"
#include "src/logic/res/RankingSvcManager.h"

using ManagerNS::AppEndpoints;
using ManagerNS::CAdvBannerManager;
using ManagerNS::CGiftManager;
using ManagerNS::CRankingSvcManager;
using ManagerNS::Endpoint;
using PathNS::CPathManager;
using restest::U;

namespace
{
bool Has(const std::string& text, const std::string& part)
{
    // An empty part always counts as found, since find returns 0 for it.
    return text.find(part) != std::string::npos;
}

// Pumps events until the captured log holds any one of parts and returns PumpUntil's result, so
// false means none appeared in time. Accepting alternatives lets a wait end on a success line or a
// failure line, and the checks after it then tell which one came.
bool WaitForLog(const programtest::LogCapture& log, const std::vector<std::string>& parts)
{
    return testsupport::PumpUntil(
        [&]
        {
            const std::string text = log.Text();
            for (const std::string& part : parts)
                if (Has(text, part))
                    return true;
            return false;
        });
}

int Count(const std::string& text, const std::string& part)
{
    int count = 0;
    // Each search resumes one character past the previous match, so overlapping matches count;
    // e.g. "aa" in "aaa" counts 2.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Path the banner reader requests from the content server; ReplyOnce matches the faked reply
// against it.
const char kBannerPath[] = "/pimsel/lobby_slides/region_mobile/TH_mobile_banner.json";
}  // namespace

// ---------------------------------------------------------------- banners

TEST(AdvBanners, SeedListFromTheLab)
{
    // Clearing faults and the journal makes the lab serve its seeded banner list rather than a
    // reply left over from another test.
    restest::ClearLab();
    int raised = 0;
    // scoped_connection disconnects at the end of the test, so the lambda capturing raised never
    // runs after raised is gone.
    boost::signals2::scoped_connection c = N::UpdateAdvBannerNotifyManager().GetSignal().connect([&] { ++raised; });
    CAdvBannerManager& banners = *CAdvBannerManager::Instance();
    banners.Init();
    // Init downloads asynchronously, so the event loop must be pumped before the reply is handled
    // and the signal is raised once.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return raised == 1; }));
    ASSERT_EQ(3u, banners.vecBanners.size());
    // Per these checks, the seed's links and images are joined onto the sign-in and content
    // endpoints respectively.
    const std::string signin = AppEndpoints().Get(Endpoint::SignIn);
    const std::string content = AppEndpoints().Get(Endpoint::Content);
    EXPECT_EQ(signin + "/live/songkran", banners.vecBanners[0].link);
    EXPECT_EQ(content + "/pimsel/lobby_slides/img/songkran.png", banners.vecBanners[0].img);
    EXPECT_EQ(signin + "/topup", banners.vecBanners[2].link);
}

TEST(AdvBanners, RepliesOfTheContentServer)
{
    // raised says whether the update signal is expected; banners holds the expected link and image
    // pairs; logLine is a line the log must contain.
    struct Case
    {
        const char* name;
        int status;
        std::string body;
        bool raised;
        std::vector<AdvBannerInfo> banners;
        const char* logLine;
    };
    // The "links other than web addresses" row expects any link whose scheme is not http or https
    // to become empty while its image is kept. The "missing img" row shows that uppercase HTTPS is
    // accepted. A 200 reply that fails to parse expects an empty list and no signal.
    const std::vector<Case> cases = {
        {"two in order", 200,
         R"({"banners":[{"link":"https://127.0.0.1/a","img":"http://127.0.0.1/a.png","title":"A"},)"
         R"({"link":"http://127.0.0.1/b","img":"http://127.0.0.1/b.png"}]})",
         true,
         {{"https://127.0.0.1/a", "http://127.0.0.1/a.png"}, {"http://127.0.0.1/b", "http://127.0.0.1/b.png"}},
         "parse adv banner config, size=2"},
        {"empty array", 200, R"({"banners":[]})", true, {}, "parse adv banner config, size=0"},
        {"missing img", 200, R"({"banners":[{"link":"HTTPS://127.0.0.1/c"}]})", true, {{"HTTPS://127.0.0.1/c", ""}},
         "parse adv banner config, size=1"},
        {"links other than web addresses", 200,
         R"({"banners":[{"link":"file:///etc/passwd","img":"i1"},{"link":"qel10088://x","img":"i2"},)"
         R"({"link":"javascript:void0","img":"i3"},{"img":"i4"}]})",
         true,
         {{"", "i1"}, {"", "i2"}, {"", "i3"}, {"", "i4"}},
         "parse adv banner config, size=4"},
        {"not JSON", 200, "<html>nope</html>", false, {}, "error on parsing adv banner config"},
        {"no banners", 200, R"({"slides":[]})", false, {}, "error on parsing adv banner config"},
        {"not found", 404, "missing", false, {}, "adv banner config not downloaded."},
    };
    CAdvBannerManager& manager = *CAdvBannerManager::Instance();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        restest::ClearLab();
        restest::ReplyOnce("content", kBannerPath, c.status, c.body);
        // One stale banner is planted before each case. A 404 must keep it, while a 200 reply,
        // parsed or not, must leave exactly the expected entries, so the list is replaced rather
        // than appended to.
        manager.vecBanners.assign(1, AdvBannerInfo{"http://127.0.0.1/stale", "stale"});
        int raised = 0;
        boost::signals2::scoped_connection conn =
            N::UpdateAdvBannerNotifyManager().GetSignal().connect([&] { ++raised; });
        programtest::LogCapture log;
        manager.Init();
        // Each case ends in a different one of these three lines, so the wait accepts any of them.
        ASSERT_TRUE(WaitForLog(log, {"parse adv banner config", "error on parsing adv banner config",
                                     "adv banner config not downloaded."}));
        EXPECT_TRUE(Has(log.Text(), c.logLine)) << log.Text();
        EXPECT_EQ(c.raised ? 1 : 0, raised);
        if (c.status != 200)
        {
            // A failed download changes nothing.
            ASSERT_EQ(1u, manager.vecBanners.size());
            continue;
        }
        ASSERT_EQ(c.banners.size(), manager.vecBanners.size());
        for (size_t i = 0; i < c.banners.size(); ++i)
        {
            EXPECT_EQ(c.banners[i].link, manager.vecBanners[i].link) << i;
            EXPECT_EQ(c.banners[i].img, manager.vecBanners[i].img) << i;
        }
    }
}

// ---------------------------------------------------------------- gifts

namespace
{
// Feeds text through a stream to the own-list parser of the singleton gift manager and returns
// whether the parse succeeded.
bool ParseOwn(const std::string& text)
{
    std::istringstream stream(text);
    return CGiftManager::Instance()->__ParseGiftConfig(stream);
}

// nullptr when the id is not in the table, as shown by the miss check in
// FullListAndGoldGainFallback.
const GiftInfo* Find(int id)
{
    const GiftInfo* gift = nullptr;
    CGiftManager::Instance()->GetGiftInfo(id, &gift);
    return gift;
}

std::string VersionFile()
{
    // The file where the manager keeps the last gift-list version it has handled.
    return U(CPathManager::GetGiftVersionFile());
}

// A cached picture in the gift folder, to see whether the folder was emptied.
std::string PutGiftPicture()
{
    // Placed in the gift folder; its presence afterwards tells whether the folder was emptied.
    const std::string path = U(CPathManager::GetGiftFolder()) + "99.png";
    CPathManager::EnsureExistAndAccess(CPathManager::GetGiftFolder());
    testsupport::WriteFileBytes(path, "png");
    return path;
}
}  // namespace

TEST(GiftLists, BothListsFromTheLab)
{
    restest::ClearLab();
    // Version 3 is stored before Init. Per the journal check, the request still asks for
    // version=0, and the file still holds 3 afterwards.
    testsupport::WriteFileBytes(VersionFile(), "3");
    int raised = 0;
    boost::signals2::scoped_connection c = N::UpdateGiftListNotifyManager().GetSignal().connect([&] { ++raised; });
    programtest::LogCapture log;
    CGiftManager::Instance()->Init();
    // The own list raises the signal and the full list only logs, so the wait needs both before
    // checking.
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return raised == 1 && Has(log.Text(), "parse full gift config"); }));
    const CGiftManager& gifts = *CGiftManager::Instance();
    // The seed: gifts 2-31 in the own list, 2-41 in the full one, the flower in both texts.
    ASSERT_EQ(30u, gifts.GetGiftList().size());
    EXPECT_EQ(2, gifts.GetGiftList().front().gift_id);
    EXPECT_EQ(31, gifts.GetGiftList().back().gift_id);
    EXPECT_TRUE(Has(log.Text(), "parse full gift config, size=40"));
    // Gift 1 is the flower (IsFlower(1)); it is left out of the lookup table, while 41 from the
    // full list is found.
    EXPECT_EQ(nullptr, Find(1));
    ASSERT_NE(nullptr, Find(41));
    EXPECT_FALSE(Find(41)->gift_name.empty());
    EXPECT_TRUE(CGiftManager::IsFlower(1));
    EXPECT_FALSE(CGiftManager::IsFlower(2));
    EXPECT_EQ(1, restest::JournalCount("webapi", "/pub/giftlist?region=TH&version=0"));
    EXPECT_EQ("3", testsupport::ReadFileBytes(VersionFile()));
}

TEST(GiftLists, OwnListTable)
{
    CGiftManager& gifts = *CGiftManager::Instance();
    testsupport::WriteFileBytes(VersionFile(), "3");

    // The flower is dropped; a repeated id keeps its first entry in the table
    // but stands twice in the list; missing keys keep the previous gift's value.
    ASSERT_TRUE(ParseOwn(R"({"version":"3","gifts":[)"
                         R"({"gift_id":1,"gift_name":"Flower","silver_cost":0,"user_gold_gain":0,"exp_gain":1},)"
                         R"({"gift_id":501,"gift_name":"กุหลาบ","silver_cost":10,"user_gold_gain":7,"exp_gain":2},)"
                         R"({"gift_id":502,"silver_cost":20},)"
                         R"({"gift_id":501,"gift_name":"Again","silver_cost":99,"user_gold_gain":50,"exp_gain":9}]})"));
    // The list keeps reply order minus the flower, including the repeated 501.
    const auto& list = gifts.GetGiftList();
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(501, list[0].gift_id);
    EXPECT_EQ(L"กุหลาบ", list[0].gift_name);
    EXPECT_EQ(502, list[1].gift_id);
    EXPECT_EQ(20, list[1].silver_cost);
    EXPECT_EQ(7, list[1].user_gold_gain);
    EXPECT_EQ(2, list[1].exp_gain);
    // 502 has no gift_name, user_gold_gain or exp_gain, so it carries 501's values; reserved is
    // never given and stays 0.
    EXPECT_EQ(L"กุหลาบ", list[1].gift_name);
    EXPECT_EQ(0, list[1].reserved);
    // The repeated 501 keeps its own cost 99 in the list, while Find(501) below still returns the
    // first entry's cost 10.
    EXPECT_EQ(99, list[2].silver_cost);
    ASSERT_NE(nullptr, Find(501));
    EXPECT_EQ(10, Find(501)->silver_cost);
    EXPECT_EQ(7, gifts.GetGoldGain(501));
    EXPECT_EQ(nullptr, Find(1));

    // Version text that is no number counts as 0: nothing removed.
    const std::string picture = PutGiftPicture();
    ASSERT_TRUE(ParseOwn(R"({"version":"abc","gifts":[{"gift_id":503}]})"));
    EXPECT_TRUE(testsupport::FileExists(picture));
    EXPECT_EQ("3", testsupport::ReadFileBytes(VersionFile()));
    // The same or an older version removes nothing either.
    ASSERT_TRUE(ParseOwn(R"({"version":3,"gifts":[]})"));
    ASSERT_TRUE(ParseOwn(R"({"version":"2","gifts":[]})"));
    EXPECT_TRUE(testsupport::FileExists(picture));
    // Each successful parse replaces the list, so the empty gifts array leaves it empty.
    EXPECT_TRUE(gifts.GetGiftList().empty());

    // A missing version and a price that is no number are errors: no event,
    // the version file untouched, gifts read before the error stay.
    int raised = 0;
    boost::signals2::scoped_connection c = N::UpdateGiftListNotifyManager().GetSignal().connect([&] { ++raised; });
    {
        programtest::LogCapture log;
        // 504 is stored before 505's text price fails the parse. 506 is stored although its reply
        // lacks a version, as the Find checks below show.
        EXPECT_FALSE(ParseOwn(R"({"version":"9","gifts":[{"gift_id":504},{"gift_id":505,"silver_cost":"ten"}]})"));
        EXPECT_FALSE(ParseOwn(R"({"gifts":[{"gift_id":506,"silver_cost":5}]})"));
        EXPECT_FALSE(ParseOwn("not json"));
        EXPECT_FALSE(ParseOwn(R"({"version":"9"})"));
        EXPECT_TRUE(Has(log.Text(), "error on parsing my gift config"));
        EXPECT_TRUE(Has(log.Text(), "error data:not json"));
    }
    // None of the four failed parses raised the update signal.
    EXPECT_EQ(0, raised);
    EXPECT_NE(nullptr, Find(504));
    EXPECT_NE(nullptr, Find(506));
    EXPECT_EQ(nullptr, Find(505));
    EXPECT_EQ("3", testsupport::ReadFileBytes(VersionFile()));
    EXPECT_TRUE(testsupport::FileExists(picture));

    // 3 to 4: the file holds 4 and the gift folder is emptied (and made again).
    ASSERT_TRUE(ParseOwn(R"({"version":"4","gifts":[{"gift_id":507}]})"));
    EXPECT_EQ(1, raised);
    EXPECT_EQ("4", testsupport::ReadFileBytes(VersionFile()));
    EXPECT_FALSE(testsupport::FileExists(picture));
    EXPECT_TRUE(testsupport::FileExists(U(CPathManager::GetGiftFolder())));
    EXPECT_TRUE(testsupport::FolderEntries(U(CPathManager::GetGiftFolder())).empty());
    // Puts back version 3 for the tests that follow.
    testsupport::WriteFileBytes(VersionFile(), "3");
}

TEST(GiftLists, FullListAndGoldGainFallback)
{
    CGiftManager& gifts = *CGiftManager::Instance();
    ASSERT_TRUE(ParseOwn(R"({"version":"0","gifts":[{"gift_id":601,"user_gold_gain":5}]})"));
    std::istringstream full(R"({"gifts":[{"gift_id":1,"user_gold_gain":100},{"gift_id":601,"user_gold_gain":66},)"
                            R"({"gift_id":602,"user_gold_gain":12}]})");
    // The full list fills a second table that GetGoldGain uses only when the own list has no entry
    // for the id.
    ASSERT_TRUE(gifts.__ParseFullGiftConfig(full));
    EXPECT_EQ(5, gifts.GetGoldGain(601));   // the own list first
    EXPECT_EQ(12, gifts.GetGoldGain(602));  // then the full list
    // The flower gets 0 even though the full list gives it 100.
    EXPECT_EQ(0, gifts.GetGoldGain(1));
    EXPECT_EQ(0, gifts.GetGoldGain(987654));
    // A non-null sentinel shows that GetGiftInfo writes nullptr on a miss rather than leaving the
    // pointer as it was.
    const GiftInfo* none = reinterpret_cast<const GiftInfo*>(&gifts);
    EXPECT_FALSE(gifts.GetGiftInfo(987654, &none));
    EXPECT_EQ(nullptr, none);

    std::istringstream broken(R"({"gifts":[{"gift_id":"x"}]})");
    programtest::LogCapture log;
    EXPECT_FALSE(gifts.__ParseFullGiftConfig(broken));
    EXPECT_TRUE(Has(log.Text(), "error on parsing full gift config"));
    // 602 was found before this parse, so 0 now shows the full table was cleared before the
    // failing entry.
    EXPECT_EQ(0, gifts.GetGoldGain(602));  // the full table was emptied first
}

// ---------------------------------------------------------------- bounds

namespace
{
// A reply that would change what the reader holds, made too deep (closed or
// cut inside the nesting) or too large.
std::string TooDeep(const std::string& reply, bool closed)
{
    // The test relies on 100000 levels being past the reader's depth bound. The closed form adds
    // as many closing brackets and the brace that ends the object; the other form stops inside the
    // nesting. The reply's final brace is cut so that key x joins the top-level object.
    const std::string nested = closed ? std::string(100000, '[') + std::string(100000, ']') + "}"
                                      : std::string(100000, '[');
    return reply.substr(0, reply.size() - 1) + R"(,"x":)" + nested;
}
std::string TooLarge(const std::string& reply)
{
    // The pad string alone is kMaxJsonBytes long, so the whole text exceeds that limit by the
    // reply's length plus the key and quotes.
    return reply.substr(0, reply.size() - 1) + R"(,"pad":")" + std::string(DataNS::kMaxJsonBytes, 'x') + "\"}";
}

// Runs a member parser, given as a pointer to member, on a stream built from text, so every
// manager's reader can be driven the same way.
template <class Manager, class Parse>
bool ParseText(Manager& manager, Parse parse, const std::string& text)
{
    std::istringstream stream(text);
    return (manager.*parse)(stream);
}
}  // namespace

TEST(ReplyBounds, EveryListRefusesAReplyPastTheBoundsAndKeepsWhatItHeld)
{
    CAdvBannerManager& banners = *CAdvBannerManager::Instance();
    CGiftManager& gifts = *CGiftManager::Instance();
    CRankingSvcManager& missions = *CRankingSvcManager::Instance();
    // Gives every reader a known state to compare after each refused reply: one held banner, own
    // list {701}, full list with 702 giving gold 4, and a mission set with total 3 named Held.
    testsupport::WriteFileBytes(VersionFile(), "3");
    banners.vecBanners.assign(1, AdvBannerInfo{"http://127.0.0.1/held", "held"});
    ASSERT_TRUE(ParseOwn(R"({"version":"0","gifts":[{"gift_id":701}]})"));
    ASSERT_TRUE(ParseText(gifts, &CGiftManager::__ParseFullGiftConfig, R"({"gifts":[{"gift_id":702,"user_gold_gain":4}]})"));
    int current = 0;
    std::istringstream heldSet(R"({"missions":[{"index":1}],"total":3,"name":"Held","current":1})");
    ASSERT_TRUE(missions.__ParseMissionConfig(heldSet, current));

    // True only while all four readers still hold exactly that state.
    const auto held = [&]
    {
        return banners.vecBanners.size() == 1 && banners.vecBanners[0].img == "held" &&
               gifts.GetGiftList().size() == 1 && gifts.GetGiftList()[0].gift_id == 701 &&
               gifts.GetGoldGain(702) == 4 && missions.GetMissionTotal() == 3 &&
               missions.GetMissionName() == L"Held";
    };
    struct Reader
    {
        const char* errorLine;
        std::string reply;  // within the bounds it would replace what is held
        std::function<bool(const std::string&)> parse;
    };
    const std::vector<Reader> readers = {
        {"error on parsing adv banner config", R"({"banners":[{"link":"http://127.0.0.1/new","img":"new"}]})",
         [&](const std::string& text) { return ParseText(banners, &CAdvBannerManager::__ParseAdvConfig, text); }},
        {"error on parsing my gift config", R"({"version":"0","gifts":[{"gift_id":703}]})", ParseOwn},
        {"error on parsing full gift config", R"({"gifts":[{"gift_id":704}]})",
         [&](const std::string& text) { return ParseText(gifts, &CGiftManager::__ParseFullGiftConfig, text); }},
        {"error on parsing singer mission config", R"({"missions":[],"total":9,"name":"New","current":1})",
         [&](const std::string& text)
         {
             std::istringstream stream(text);
             int index = 0;
             return missions.__ParseMissionConfig(stream, index);
         }},
    };
    int raised = 0;
    boost::signals2::scoped_connection a = N::UpdateAdvBannerNotifyManager().GetSignal().connect([&] { ++raised; });
    boost::signals2::scoped_connection b = N::UpdateGiftListNotifyManager().GetSignal().connect([&] { ++raised; });
    for (const Reader& reader : readers)
    {
        SCOPED_TRACE(reader.errorLine);
        // Three refused forms per reader: too deep and closed, too deep and cut off, and too
        // large.
        for (const std::string& text : {TooDeep(reader.reply, true), TooDeep(reader.reply, false),
                                        TooLarge(reader.reply)})
        {
            programtest::LogCapture log;
            EXPECT_FALSE(reader.parse(text));
            EXPECT_TRUE(Has(log.Text(), reader.errorLine));
            EXPECT_LT(log.Text().size(), 4096u);  // the refused text is not logged
            EXPECT_TRUE(held());
        }
    }
    // No refused reply raised either update signal.
    EXPECT_EQ(0, raised);
}

// ---------------------------------------------------------------- missions

namespace
{
// Records each SingerMissionNotifyType raised, in order, in m_events. Each test gets a new fixture
// with an empty list and a cleared lab, but m_missions is the shared singleton.
class MissionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        restest::ClearLab();
        m_conn = N::SingerMissionNotifyManager().GetSignal().connect(
            [this](const NotifyNS::SingerMissionNotifyType& type) { m_events.push_back(type); });
    }

    // ChangeSinger and wait for its reply to be handled.
    void ReadSinger(int singerId)
    {
        programtest::LogCapture log;
        m_missions.ChangeSinger(singerId);
        ASSERT_TRUE(WaitForLog(log, {"singer mission retrieved", "mission is not downloaded."}));
        m_log = log.Text();
    }

    // Builds a pushed mission item whose item_id is 100 + index; e.g. index 2 gives 102.
    P::Common::Mission::DailyMissionItem Item(int index, int64_t current, int64_t times, const std::string& title)
    {
        P::Common::Mission::DailyMissionItem item;
        item.set_item_id(100 + index);
        item.set_index(index);
        item.set_current(current);
        item.set_times(times);
        item.set_title(title);
        return item;
    }

    CRankingSvcManager& m_missions = *CRankingSvcManager::Instance();
    std::vector<int> m_events;
    std::string m_log;
    boost::signals2::scoped_connection m_conn;
};

const char kMissionPath[] = "/mission/daily";
}  // namespace

TEST_F(MissionTest, SeedSetFromTheRankingService)
{
    ReadSinger(100001);
    // 2 is the hide raised by ChangeSinger, and 0 follows once the fetched mission is shown.
    EXPECT_EQ((std::vector<int>{2, 0}), m_events);
    EXPECT_EQ(1, restest::JournalCount("ranking", "/mission/daily?uid=100001"));
    EXPECT_EQ(2, m_missions.GetMissionIndex());
    EXPECT_EQ(5, m_missions.GetMissionItemId());
    EXPECT_EQ(4, m_missions.GetMissionCurrent());
    EXPECT_EQ(10, m_missions.GetMissionTarget());
    EXPECT_EQ(5, m_missions.GetMissionTotal());
    // The title is the mission's own title followed by (index/total), here 2 of 5.
    EXPECT_EQ(L"Receive 10 roses(2/5)", m_missions.GetMissionTitle());
    EXPECT_EQ(L"Daily missions", m_missions.GetMissionName());
    EXPECT_EQ(restest::W(AppEndpoints().Get(Endpoint::SignIn) + "/live"), m_missions.GetMissionLink());
}

TEST_F(MissionTest, ReplyTable)
{
    struct Case
    {
        const char* name;
        int status;
        std::string body;
        // Existing comments cover events and title; an empty logLine skips the log check.
        std::vector<int> events;  // after the hide of the singer change
        std::wstring title;       // "" = the current mission unchanged
        const char* logLine;
    };
    // Index 2 appears twice. The "current mission shown" row expects title Two, and the final
    // check expects item_id -4, so the first entry for an index is the one used.
    const std::string set = R"("missions":[{"index":1,"item_id":9,"current":3,"target":3,"title":"One"},)"
                            R"({"index":2,"item_id":-4,"current":1,"target":6,"title":"Two"},)"
                            R"({"index":2,"title":"Duplicate"},)"
                            R"({"index":3,"current":8,"target":8,"title":"ภารกิจ"}])";
    // "last mission complete" points at index 3, the last, which stands at 8 of 8, so event 1
    // follows. "complete but not last" points at One, at 3 of 3 but with a total of 5, so it is
    // only shown (0).
    const std::vector<Case> cases = {
        {"current mission shown", 200, "{" + set + R"(,"total":3,"current":2})", {0}, L"Two(2/3)", ""},
        {"last mission complete", 200, "{" + set + R"(,"total":3,"current":3})", {1}, L"ภารกิจ(3/3)", ""},
        {"complete but not last", 200, "{" + set + R"(,"total":5,"current":1})", {0}, L"One(1/5)", ""},
        {"current 0 hides", 200, "{" + set + R"(,"total":3,"current":0})", {2}, L"", ""},
        {"current not in the set", 200, "{" + set + R"(,"total":3,"current":7})", {}, L"", ""},
        {"no current", 200, "{" + set + R"(,"total":3})", {}, L"", "mission has error information"},
        {"not JSON", 200, "<html>", {}, L"", "error on parsing singer mission config"},
        {"no missions", 200, R"({"total":3,"current":1})", {}, L"", "error on parsing singer mission config"},
        {"target no number", 200, R"({"missions":[{"index":1,"target":"many"}],"current":1})", {}, L"",
         "error on parsing singer mission config"},
        {"server error", 500, "oops", {}, L"", "mission is not downloaded."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        restest::ClearLab();
        const int indexBefore = m_missions.GetMissionIndex();
        const int64_t itemBefore = m_missions.GetMissionItemId();
        restest::ReplyOnce("ranking", kMissionPath, c.status, c.body);
        m_events.clear();
        ReadSinger(100002);
        // Every case starts with the hide (2) raised by ChangeSinger, followed by the reply's own
        // events.
        std::vector<int> expected{2};
        expected.insert(expected.end(), c.events.begin(), c.events.end());
        EXPECT_EQ(expected, m_events);
        if (c.title.empty())
        {
            // The current mission stays (the set's total may have been read).
            EXPECT_EQ(indexBefore, m_missions.GetMissionIndex());
            EXPECT_EQ(itemBefore, m_missions.GetMissionItemId());
        }
        else
        {
            EXPECT_EQ(c.title, m_missions.GetMissionTitle());
        }
        // An empty logLine means the case needs no particular log line.
        if (*c.logLine)
            EXPECT_TRUE(Has(m_log, c.logLine)) << m_log;
    }
    // A missing link falls back to the live page.
    restest::ReplyOnce("ranking", kMissionPath, 200, "{" + set + R"(,"total":3,"current":2,"name":"N"})");
    ReadSinger(100002);
    EXPECT_EQ(restest::W(AppEndpoints().Get(Endpoint::LivePage)), m_missions.GetMissionLink());
    EXPECT_EQ(L"N", m_missions.GetMissionName());
    // A negative item_id is kept as given.
    EXPECT_EQ(-4, m_missions.GetMissionItemId());
}

TEST_F(MissionTest, AReplyForTheSingerShownBeforeIsDropped)
{
    // The first request (singer A) gets a set of its own; B is chosen before it comes.
    restest::ReplyOnce("ranking", kMissionPath, 200,
                       R"({"missions":[{"index":1,"item_id":77,"current":0,"target":5,"title":"Stale"}],)"
                       R"("total":1,"current":1,"name":"A's"})");
    programtest::LogCapture log;
    m_events.clear();
    m_missions.ChangeSinger(100003);
    // The first reply comes back after the singer is already 100001, so it is dropped. Only the
    // second is handled, hence one retrieved line and events 2, 2, 0.
    m_missions.ChangeSinger(100001);
    // The replies complete in the order asked: A's was handled before B's.
    ASSERT_TRUE(WaitForLog(log, {"singer mission retrieved"}));
    EXPECT_EQ(1, restest::JournalCount("ranking", "/mission/daily?uid=100003"));
    EXPECT_EQ(1, Count(log.Text(), "singer mission retrieved"));
    EXPECT_EQ((std::vector<int>{2, 2, 0}), m_events);
    // The shown mission is the lab's seed for 100001, not the "Stale" set planted for the first
    // request.
    EXPECT_EQ(100001, m_missions.GetSingerId());
    EXPECT_EQ(L"Receive 10 roses(2/5)", m_missions.GetMissionTitle());
    EXPECT_EQ(L"Daily missions", m_missions.GetMissionName());
}

TEST_F(MissionTest, PushedUpdates)
{
    ReadSinger(100001);  // index 2 of 5: 4 of 10
    m_events.clear();

    // Another singer's push changes nothing.
    P::Common::Mission other;
    *other.mutable_daily_missions()->mutable_current() = Item(2, 9, 10, "Other");
    // A push for any singer other than the one shown raises nothing and changes nothing.
    m_missions.UpdatePushedMission(100002, other);
    EXPECT_TRUE(m_events.empty());
    EXPECT_EQ(4, m_missions.GetMissionCurrent());

    // Progress of the current mission; absent fields keep their values.
    P::Common::Mission progress;
    // Only current is set, so index, target and title keep the fetched values.
    progress.mutable_daily_missions()->mutable_current()->set_current(7);
    m_missions.UpdatePushedMission(100001, progress);
    EXPECT_EQ((std::vector<int>{0}), m_events);
    EXPECT_EQ(7, m_missions.GetMissionCurrent());
    EXPECT_EQ(L"Receive 10 roses(2/5)", m_missions.GetMissionTitle());

    // The current mission complete with a next one: the next is shown.
    m_events.clear();
    P::Common::Mission done;
    *done.mutable_daily_missions()->mutable_current() = Item(2, 10, 10, "Receive 10 roses");
    *done.mutable_daily_missions()->mutable_next() = Item(3, 0, 20, "แชทกับผู้ชม 20 คน");
    m_missions.UpdatePushedMission(100001, done);
    // Two show events: one for the completed mission and one for the next, whose index and target
    // now apply.
    EXPECT_EQ((std::vector<int>{0, 0}), m_events);
    EXPECT_EQ(3, m_missions.GetMissionIndex());
    EXPECT_EQ(20, m_missions.GetMissionTarget());
    EXPECT_EQ(L"แชทกับผู้ชม 20 คน(3/5)", m_missions.GetMissionTitle());

    // The last mission reaching its target completes the set.
    m_events.clear();
    P::Common::Mission last;
    *last.mutable_daily_missions()->mutable_current() = Item(5, 3, 3, "Last");
    m_missions.UpdatePushedMission(100001, last);
    EXPECT_EQ((std::vector<int>{0, 1}), m_events);

    // A message without daily missions is ignored.
    m_events.clear();
    // A message without daily missions raises nothing.
    m_missions.UpdatePushedMission(100001, P::Common::Mission());
    EXPECT_TRUE(m_events.empty());
}

TEST_F(MissionTest, StaleReplyAfterSingerChangeAndSingerZero)
{
    ReadSinger(100001);
    const std::wstring shown = m_missions.GetMissionTitle();
    m_events.clear();

    // The reply for 100003 is held back; meanwhile the singer changes to 0.
    restest::Lab().Control("POST", "/control/faults",
                           R"({"server":"ranking","action":"stall","match":"/mission/daily","count":1,"ms":300})");
    programtest::LogCapture log;
    m_missions.ChangeSinger(100003);
    // Singer 0 sends no request, as the journal check shows, but still raises a hide.
    m_missions.ChangeSinger(0);
    EXPECT_EQ((std::vector<int>{2, 2}), m_events);
    // Either outcome ends the wait: the reply dropped, or (wrongly) taken.
    ASSERT_TRUE(WaitForLog(log, {"mission of singer=100003 dropped", "singer mission retrieved"}));
    EXPECT_FALSE(Has(log.Text(), "singer mission retrieved"));
    EXPECT_EQ((std::vector<int>{2, 2}), m_events);
    // The title from before the two changes is still there, so the dropped reply changed nothing.
    EXPECT_EQ(shown, m_missions.GetMissionTitle());
    EXPECT_EQ(1, restest::JournalCount("ranking", "/mission/daily?uid=100003"));
    EXPECT_EQ(0, restest::JournalCount("ranking", "/mission/daily?uid=0"));

    // Pushes for the forgotten singer are dropped as well.
    P::Common::Mission push;
    *push.mutable_daily_missions()->mutable_current() = Item(1, 1, 1, "x");
    // After ChangeSinger(0), pushes for the earlier singer and for the dropped one both raise
    // nothing.
    m_missions.UpdatePushedMission(100001, push);
    m_missions.UpdatePushedMission(100003, push);
    EXPECT_EQ((std::vector<int>{2, 2}), m_events);
}
