#pragma once
// The lab's service data: the seed (channels, gifts, banners, missions, the
// audience's lines) read from the editable seed file, and the users and the
// codes, tokens and keys the lab issued, kept in the state folder so that a
// second start on the same folder knows them. Safe from any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Lab
{
struct UserRecord
{
    int id = 0;
    std::string login;
    std::string password;
    std::string nickname;
    bool dj = false;
    std::int64_t gold = 0;
    std::int64_t silver = 0;
    std::int64_t flowers = 0;
    int experience = 0;
    std::vector<int> follows;
    int followers = 0;
    int channel = 0;  // own channel id, 0 when none
};

struct ChannelRecord
{
    int id = 0;
    int singer = 0;
    std::string title;
    int viewers = 0;
    bool live = false;
};

struct GiftRecord
{
    int id = 0;
    std::string name;
    int silverCost = 0;
    int goldGain = 0;
    int expGain = 0;
    bool own = false;  // in the broadcaster's own list (else only in the full list)
};

struct BannerRecord
{
    std::string name;
    std::string title;
    std::string link;  // path on the sign-in site
};

struct MissionRecord
{
    int index = 0;
    std::int64_t itemId = 0;
    std::string title;
    std::int64_t target = 0;
    std::int64_t current = 0;
};

// Rates of the simulated audience, per channel with a connected client.
struct AudienceSettings
{
    unsigned seed = 1;
    int viewers = 20;  // virtual viewers kept in the channel
    double chatPerSecond = 0;
    double giftsPerSecond = 0;
    double flowersPerSecond = 0;
    double churnPerSecond = 0;  // viewers leaving or coming back
    double followsPerSecond = 0;
    int missionEveryGifts = 3;  // a mission step (and push) every this many gifts
    int bannerMinSilver = 1000;  // gifts worth this much silver get a banner
};

struct SeedData
{
    std::vector<ChannelRecord> channels;
    std::vector<GiftRecord> gifts;
    std::vector<BannerRecord> banners;
    std::string missionSetName;
    int missionCurrent = -1;
    std::vector<MissionRecord> missions;
    int giftListVersion = 0;
    int updateTarget = 0;
    int updateScope = 1;
    std::vector<std::string> chatLines;
    std::vector<std::string> emoticons;
    std::vector<std::string> badges;
    std::vector<std::string> viewerNames;
    AudienceSettings audience;
};

struct SessionRecord
{
    int userId = 0;
    std::string accessToken;
    std::string sessionKey;
    std::string channelToken;
};

class Directory
{
public:
    // Reads the seed; the users come from the state folder when it has them,
    // else from the seed (and are written there). Throws std::runtime_error.
    void Open(const std::string& seedFile, const std::string& stateFolder);

    const SeedData& Seed() const { return m_seed; }
    std::vector<UserRecord> Users() const;
    std::optional<UserRecord> User(int id) const;
    std::vector<ChannelRecord> Channels() const;  // seed channels plus rooms created since
    // login is the user's login name or decimal id.
    std::optional<UserRecord> Authenticate(const std::string& login, const std::string& password) const;

    // A fresh one-time login code for the user ("" for an unknown user).
    std::string IssueCode(int userId);
    // Redeems a code (once) or an access token (until signed out) for a new
    // session: a fresh session key and channel token; the access token of a
    // code login is new, that of a token login stays.
    std::optional<SessionRecord> RedeemCode(const std::string& code);
    std::optional<SessionRecord> RedeemAccessToken(const std::string& token);
    bool RevokeAccessToken(const std::string& token);
    std::optional<int> UserOfSessionKey(const std::string& sessionKey) const;
    std::optional<int> UserOfChannelToken(const std::string& channelToken) const;

    // Adds count users (logins "load<id>", no password sign-in) with a session
    // each, for load tests; returns their sessions.
    std::vector<SessionRecord> AddLoadUsers(int count);

    // The user's own channel, created (persisted) when there is none yet.
    int CreateRoom(int userId, const std::string& title);
    void AddGold(int userId, std::int64_t amount);
    void AddFollower(int userId);

    // Stream keys issued by the stream-address request, one per session key.
    std::string IssueStreamKey(int userId, const std::string& sessionKey);
    std::optional<int> UserOfStreamKey(const std::string& key) const;

private:
    void __SaveUsers() const;
    void __SaveSessions() const;
    std::optional<SessionRecord> __NewSession(int userId, std::string accessToken);
    SessionRecord __Issue(int userId, std::string accessToken);

    mutable std::mutex m_lock;
    std::string m_state;
    SeedData m_seed;
    std::map<int, UserRecord> m_users;
    std::vector<ChannelRecord> m_createdRooms;
    std::map<std::string, int> m_codes;             // unused codes
    std::map<std::string, int> m_accessTokens;      // valid access tokens
    std::map<std::string, int> m_sessionKeys;       // session key -> user
    std::map<std::string, int> m_channelTokens;     // channel token -> user
    std::map<std::string, int> m_streamKeys;        // stream key -> user
    std::map<std::string, std::string> m_keyOfSession;  // session key -> stream key
};

// Random lower-case hex of count bytes.
std::string RandomHex(std::size_t count);
// Writes a file whole through a temporary beside it and a rename.
bool WriteFileAtomically(const std::string& path, const std::string& content);
std::string ReadWholeFile(const std::string& path);
}  // namespace Lab
