/*
 * Builds the web-query addresses from the endpoints table, fetches them either blocking or through
 * the download manager's queue, and parses the JSON replies with the bounded parser. Every queued
 * query goes through QueueAnswer, which answers on the GUI thread even when the target is not
 * configured; Queue sits on top of it, logs failures and passes on only successful bodies. The
 * public queries build a URL, log it, fetch it and hand the body to a __Parse step. The DJ check
 * gives 1, 0 or 2 the same way whether it was fetched blocking or queued. The parsers are lenient:
 * a missing member mostly yields 0 or an empty value rather than a failure.
 */
#include "src/logic/channel/AuthHttpAPI.h"

#include <rapidjson/document.h>

#include <functional>

#include "boundedjson/BoundedJson.h"
#include "brannic/download/UrlForLog.h"
#include "brannic/string/StringHelper.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/app/helper/DownloadManager.h"
#include "src/logic/channel/UrlEncode.h"
#include "src/logic/data/UserInfoWrapper.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/AppTaskManager.h"

namespace ManagerNS
{
namespace
{
// Base + path, or empty (the caller gives up) when the base is not configured.
std::string Build(Endpoint base, const std::string& pathAndQuery)
{
    // An unconfigured base gives an empty URL, which Blocking and QueueAnswer treat as failure
    // without touching the network.
    const std::string root = AppEndpoints().Get(base);
    return root.empty() ? std::string() : root + pathAndQuery;
}

CDownloadReq MemoryRequest(const std::string& url)
{
    CDownloadReq req;
    // The reply is kept in strContent instead of a file, which the callers read as the body.
    req.bSaveToFile = false;
    req.strUrl = ORLUTIL::StringHelper::UTF8toW(url);
    return req;
}

bool Blocking(const std::string& url, std::string& body)
{
    if (url.empty())
        return false;
    CDownloadReq req = MemoryRequest(url);
    // An empty reply counts as failure and leaves body unchanged, so a successful download with no
    // content gives DJ result 2.
    if (!CDownloadManager::Instance()->BlockingCheckAndDownload(req) || req.strContent.empty())
        return false;
    body = req.strContent;
    return true;
}

// Queues a memory request; `answer` runs on the GUI thread with whether the
// reply came and its body. A target that is not configured is answered from
// the queue as well, so the caller never sees its callback run inside the call.
void QueueAnswer(const std::string& url, std::function<void(bool, const std::string&)> answer)
{
    if (url.empty())
    {
        AppTaskManager().UICall([answer] { answer(false, std::string()); });
        return;
    }
    CDownloadReq req = MemoryRequest(url);
    req.SetCallback([answer](CDownloadReq reply) { answer(reply.bSuccess, reply.strContent); });
    CDownloadManager::Instance()->Download(req);
}

// Queues a memory request; `onBody` runs on the GUI thread with a successful
// reply's body, a failure only logs `failure` at `level`.
void Queue(const std::string& url, int level, const char* failure,
           std::function<void(const std::string&)> onBody)
{
    // Unlike QueueAnswer, an unconfigured target here ends silently: no failure is logged and
    // onBody never runs.
    if (url.empty())
        return;
    QueueAnswer(url,
                [level, failure, onBody](bool fetched, const std::string& body)
                {
                    if (!fetched)
                    {
                        LOG_WRITE(level, "%s", failure);
                        return;
                    }
                    onBody(body);
                });
}

// A member as text: a string as it stands, an integer in decimal.
bool MemberText(const rapidjson::Value& object, const char* name, std::string& out)
{
    // The caller must pass an object. A string member is taken as it stands and an integer member
    // in decimal, so "djid": 2001 and "djid": "2001" both give "2001"; a bool, double or null
    // member returns false.
    auto it = object.FindMember(name);
    if (it == object.MemberEnd())
        return false;
    const rapidjson::Value& v = it->value;
    if (v.IsString())
        out.assign(v.GetString(), v.GetStringLength());
    else if (v.IsInt64())
        out = std::to_string(v.GetInt64());
    else if (v.IsUint64())
        out = std::to_string(v.GetUint64());
    else
        return false;
    return true;
}

// A non-object, a missing member or a non-string value all give an empty string.
std::string StringMember(const rapidjson::Value& object, const char* name)
{
    if (!object.IsObject())
        return std::string();
    auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString())
        return std::string();
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

int64_t IntMember(const rapidjson::Value& object, const char* name, bool* found = nullptr)
{
    // found is cleared first, so it is only true when an int64 value was read; a double or a
    // number above the int64 range gives 0 with found false.
    if (found != nullptr)
        *found = false;
    if (!object.IsObject())
        return 0;
    auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsInt64())
        return 0;
    if (found != nullptr)
        *found = true;
    return it->value.GetInt64();
}
}  // namespace

namespace AuthHttpAPI
{
std::string DJIdUrl(int userId, const std::string& encodedKey)
{
    // encodedKey goes into the query as given, so the caller must already have URL-encoded it;
    // UserNameUrl encodes its raw key itself.
    return Build(Endpoint::WebApi, "/auth/djid?userid=" + std::to_string(userId) + "&skey=" + encodedKey);
}

std::string UserNameUrl(int userId, const std::string& sessionKey)
{
    // uids is a one-element JSON array, URL-encoded; userId 42 yields [{"i":42}] before encoding.
    return Build(Endpoint::WebApi,
                 "/auth/userinfolist?uids=" + UrlEncode("[{\"i\":" + std::to_string(userId) + "}]") +
                     "&skey=" + UrlEncode(sessionKey));
}

std::string FollowerCountUrl(int userId, const std::string& encodedKey)
{
    return Build(Endpoint::WebApi,
                 "/auth/followcount?singer=" + std::to_string(userId) + "&skey=" + encodedKey);
}

std::string TopSpenderUrl(int singerId)
{
    // The ranking query carries no session key.
    return Build(Endpoint::Ranking, "/spendrank/djdaily?singer=" + std::to_string(singerId));
}

namespace
{
// The DJ check's reply, whichever way it was fetched.
int DJIdReply(int userId, bool fetched, const std::string& body)
{
    // A failed or empty fetch gives 2, the same as an unreadable reply, which keeps it apart from
    // 0 (not a DJ).
    if (!fetched || body.empty())
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "get djid network return false.");
        return 2;
    }
    LOG_WRITE(LOG_LEVEL_INFO, "djid return=%s", body.c_str());
    return __ParseDJId(userId, body);
}
}  // namespace

int GetDJId(int userId, std::string encodedKey)
{
    const std::string url = DJIdUrl(userId, encodedKey);
    LOG_WRITE(LOG_LEVEL_INFO, "GetDJId=%s", ORLUTIL::UrlForLog(url).c_str());
    std::string body;
    // Blocks the calling thread until the download manager has finished the request.
    const bool fetched = Blocking(url, body);
    return DJIdReply(userId, fetched, body);
}

void RequestDJId(int userId, const std::string& encodedKey, std::function<void(int)> done)
{
    const std::string url = DJIdUrl(userId, encodedKey);
    LOG_WRITE(LOG_LEVEL_INFO, "GetDJId=%s", ORLUTIL::UrlForLog(url).c_str());
    // userId is captured so the parser can reject a reply for another user.
    QueueAnswer(url, [userId, done](bool fetched, const std::string& body)
                { done(DJIdReply(userId, fetched, body)); });
}

void RequestUserNameByID(int userId, std::function<void(bool, const std::wstring&)> done)
{
    // Read here, on the GUI thread, which is the one that rewrites the key.
    const std::string url = UserNameUrl(userId, CMyInfoManager::Instance()->GetSessionKey());
    LOG_WRITE(LOG_LEVEL_INFO, "GetUserNameByID=%s", ORLUTIL::UrlForLog(url).c_str());
    QueueAnswer(url,
                [userId, done](bool fetched, const std::string& body)
                {
                    std::wstring name;
                    bool found = false;
                    // When nothing was fetched, found stays false and done receives an empty name.
                    if (fetched && !body.empty())
                    {
                        LOG_WRITE(LOG_LEVEL_DEBUG, "GetUserNameByID reply=%s", body.c_str());
                        found = __ParseGetUserNameByID(userId, body, name);
                    }
                    done(found, name);
                });
}

void GetDJTopSpender(int singerId)
{
    const std::string url = TopSpenderUrl(singerId);
    LOG_WRITE(LOG_LEVEL_INFO, "get dj=%d topspender,url=%s", singerId, url.c_str());
    Queue(url, LOG_LEVEL_WARNING, "error in get top spender",
          [](const std::string& body)
          {
              UserInfoWrapperPtrList_t list;
              if (!__ParseTopSpender(body, list))
              {
                  LOG_WRITE(LOG_LEVEL_WARNING, "error in parse top spender");
                  return;
              }
              // A valid reply with no ranks raises no notification.
              if (!list.empty())
                  N::UserRankListNotifyManager().Notify(list);
          });
}

void ReqMyFollowerInfo(int userId, const std::string& encodedKey)
{
    const std::string url = FollowerCountUrl(userId, encodedKey);
    LOG_WRITE(LOG_LEVEL_DEBUG, "req follower count url=%s", ORLUTIL::UrlForLog(url).c_str());
    Queue(url, LOG_LEVEL_ERROR, "error on request follower count",
          [](const std::string& body)
          {
              int count = 0;
              if (!__ParseMyFollowerInfo(body, count))
              {
                  LOG_WRITE(LOG_LEVEL_ERROR, "error on parsing follower count");
                  return;
              }
              LOG_WRITE(LOG_LEVEL_INFO, "follower count=%d", count);
              // A missing follow_count still reaches here and notifies a count of 0.
              N::UpdateFollowerCountNotifyManager().Notify(count);
          });
}
}  // namespace AuthHttpAPI

int __ParseDJId(int userId, const std::string& body)
{
    rapidjson::Document doc;
    // Any verdict other than Ok counts as unparsed, and so does a reply that is not an object.
    const bool parsed = DataNS::ParseBoundedJson(body, doc) == DataNS::JsonVerdict::Ok;
    std::string djid;
    std::string uid;
    if (!parsed || !doc.IsObject() || !MemberText(doc, "djid", djid) ||
        !MemberText(doc, "user_id", uid))
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "error on parsing djid=%s", body.c_str());
        return 2;
    }
    // 1 needs both checks: for userId 42, {"djid":"2001","user_id":42} gives 1, djid "1001" gives
    // 0, and user_id "042" gives 0 because the text comparison is exact.
    if (uid == std::to_string(userId) && !djid.empty() && djid[0] == '2')
    {
        LOG_WRITE(LOG_LEVEL_INFO, "uid=%d is DJ", userId);
        return 1;
    }
    LOG_WRITE(LOG_LEVEL_ERROR, "get djid uid=%d not found", userId);
    return 0;
}

bool __ParseGetUserNameByID(int userId, const std::string& body, std::wstring& name)
{
    rapidjson::Document doc;
    const bool parsed = DataNS::ParseBoundedJson(body, doc) == DataNS::JsonVerdict::Ok;
    const rapidjson::Value* list = nullptr;
    if (parsed && doc.IsObject())
    {
        auto it = doc.FindMember("UserInfoList");
        // A missing, non-array or empty UserInfoList is reported as a parse error.
        if (it != doc.MemberEnd() && it->value.IsArray() && !it->value.Empty())
            list = &it->value;
    }
    if (list == nullptr)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "GetUserNameByID parse error");
        return false;
    }
    const rapidjson::Value& first = (*list)[0];
    bool found = false;
    // Only the first entry is read, and its UserId must be an int64 equal to userId.
    const int64_t id = IntMember(first, "UserId", &found);
    if (!found || id != userId)
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "GetUserNameByID reply is for another user");
        return false;
    }
    std::string nick;
    // A missing UserInfo or Nickname still returns true, with an empty name.
    if (first.IsObject())
    {
        auto info = first.FindMember("UserInfo");
        if (info != first.MemberEnd())
            nick = StringMember(info->value, "Nickname");
    }
    name = ORLUTIL::StringHelper::UTF8toW(nick);
    return true;
}

bool __ParseTopSpender(const std::string& body, UserInfoWrapperPtrList_t& list)
{
    rapidjson::Document doc;
    if (DataNS::ParseBoundedJson(body, doc) != DataNS::JsonVerdict::Ok || !doc.IsObject())
        return false;
    auto ranks = doc.FindMember("ranks");
    // A missing or non-array "ranks" is a success with nothing added.
    if (ranks == doc.MemberEnd() || !ranks->value.IsArray())
        return true;
    for (const rapidjson::Value& rank : ranks->value.GetArray())
    {
        // Every array element adds one user, even an element that is not an object; such an entry
        // has empty strings and user id 0.
        auto user = std::make_shared<DataNS::CUserInfoWrapper>();
        user->SetNickName(StringMember(rank, "nickname"));
        user->SetIconUrl(StringMember(rank, "icon"));
        user->SetUserId(static_cast<int>(IntMember(rank, "uid")));
        // Users are appended, so any entries already in list are kept.
        list.push_back(user);
    }
    return true;
}

bool __ParseMyFollowerInfo(const std::string& body, int& count)
{
    rapidjson::Document doc;
    const bool parsed = DataNS::ParseBoundedJson(body, doc) == DataNS::JsonVerdict::Ok;
    if (!parsed || !doc.IsObject())
        return false;
    // A missing or non-integer follow_count sets count to 0 and still reports success.
    count = static_cast<int>(IntMember(doc, "follow_count"));
    return true;
}
}  // namespace ManagerNS
