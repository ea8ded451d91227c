#pragma once
// The service's web queries outside the framed connections: the own user's DJ
// status (blocking, or queued), one user's nickname, the daily top spenders of
// a broadcaster and the own follower count (queued on the download manager,
// which is used on the GUI thread only; the last two raise UserRankList and
// UpdateFollowerCount on the GUI thread). Base addresses come from the
// endpoints table; an entry not configured fails the query at once. Log lines
// show URLs without their query, which carries the session key.
#include <functional>
#include <string>

#include "src/logic/data/DataWrapperFwd.h"

namespace ManagerNS
{
namespace AuthHttpAPI
{
// 1: the user is a DJ; 0: not a DJ; 2: the check failed.
int GetDJId(int userId, std::string encodedKey);
// The same check queued on the download manager: `done` runs later on the GUI
// thread with 1, 0 or 2.
void RequestDJId(int userId, const std::string& encodedKey, std::function<void(int)> done);
// GUI thread. Queues the look-up of one user's nickname; `done` runs later on
// the GUI thread with true and the name when the reply names `userId`, false
// and an empty name on failure, an unreadable reply or a reply for another user.
void RequestUserNameByID(int userId, std::function<void(bool, const std::wstring&)> done);
void GetDJTopSpender(int singerId);
void ReqMyFollowerInfo(int userId, const std::string& encodedKey);

// The request targets, for tests and the queries above.
std::string DJIdUrl(int userId, const std::string& encodedKey);
std::string UserNameUrl(int userId, const std::string& sessionKey);
std::string FollowerCountUrl(int userId, const std::string& encodedKey);
std::string TopSpenderUrl(int singerId);
}  // namespace AuthHttpAPI

// Reply steps, apart so they can be checked on their own.
int __ParseDJId(int userId, const std::string& body);
bool __ParseGetUserNameByID(int userId, const std::string& body, std::wstring& name);
// False when the body is not a JSON object; an absent "ranks" gives no entry.
bool __ParseTopSpender(const std::string& body, UserInfoWrapperPtrList_t& list);
// False when the body is not JSON; count 0 when "follow_count" is missing.
bool __ParseMyFollowerInfo(const std::string& body, int& count);
}  // namespace ManagerNS
