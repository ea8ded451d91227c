/*
 * Keeps the lab's service data behind one mutex. Open parses the seed file into SeedData, loads
 * users and created rooms from users.json in the state folder (or from the seed on a first start),
 * and reloads codes, tokens and keys from sessions.json. Each public method holds m_lock for its
 * whole run, and the __-prefixed helpers expect it already held, since std::mutex is not
 * recursive. Calls that issue or revoke codes, tokens and keys, or that add users or rooms,
 * rewrite the matching JSON file through WriteFileAtomically, so a later Open on the same folder
 * restores them. Until Open has run, every lookup sees empty maps.
 */
#include "Directory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "dunmerelib/fileid/HexDigits.h"

namespace Lab
{
namespace
{
// A missing or non-string value gives "", because QJsonValue::toString returns an empty string for
// those.
std::string Text(const QJsonValue& value) { return value.toString().toStdString(); }

// A missing or empty file reads as "" and fails to parse, so it throws too, with the path in the
// message; a valid array at top level is also refused.
QJsonDocument ReadJson(const std::string& path)
{
    const std::string text = ReadWholeFile(path);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error(path + ": not a JSON object (" + error.errorString().toStdString() + ")");
    return document;
}

// A non-array value gives an empty vector, and non-string items become "".
std::vector<std::string> Texts(const QJsonValue& value)
{
    std::vector<std::string> out;
    for (const QJsonValue& item : value.toArray()) out.push_back(Text(item));
    return out;
}

UserRecord ReadUser(const QJsonObject& o)
{
    UserRecord user;
    user.id = o.value("id").toInt();
    user.login = Text(o.value("login"));
    user.password = Text(o.value("password"));
    user.nickname = Text(o.value("nickname"));
    user.dj = o.value("dj").toBool();
    user.gold = static_cast<std::int64_t>(o.value("gold").toDouble());
    user.silver = static_cast<std::int64_t>(o.value("silver").toDouble());
    user.flowers = static_cast<std::int64_t>(o.value("flowers").toDouble());
    user.experience = o.value("experience").toInt();
    for (const QJsonValue& id : o.value("follows").toArray()) user.follows.push_back(id.toInt());
    user.followers = o.value("followers").toInt();
    user.channel = o.value("channel").toInt();
    return user;
}

QJsonObject WriteUser(const UserRecord& user)
{
    QJsonArray follows;
    for (int id : user.follows) follows.append(id);
    return QJsonObject{{"id", user.id},
                       {"login", QString::fromStdString(user.login)},
                       {"password", QString::fromStdString(user.password)},
                       {"nickname", QString::fromStdString(user.nickname)},
                       {"dj", user.dj},
                       {"gold", static_cast<double>(user.gold)},
                       {"silver", static_cast<double>(user.silver)},
                       {"flowers", static_cast<double>(user.flowers)},
                       {"experience", user.experience},
                       {"follows", follows},
                       {"followers", user.followers},
                       {"channel", user.channel}};
}

// Writes a token-to-user map as a JSON object keyed by the token; ReadMap reverses it when
// sessions.json is loaded.
QJsonObject WriteMap(const std::map<std::string, int>& map)
{
    QJsonObject out;
    for (const auto& entry : map) out.insert(QString::fromStdString(entry.first), entry.second);
    return out;
}

// Shared lookup for the token maps: the user id, or nullopt when the key was never issued or was
// removed.
std::optional<int> UserIn(const std::map<std::string, int>& map, const std::string& key)
{
    const auto found = map.find(key);
    if (found == map.end())
        return std::nullopt;
    return found->second;
}

// Values that are not numbers read as user 0.
std::map<std::string, int> ReadMap(const QJsonValue& value)
{
    std::map<std::string, int> out;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) out[it.key().toStdString()] = it.value().toInt();
    return out;
}
}  // namespace

// Each byte comes from one random_device call masked to its low 8 bits. The static mutex
// serialises use of the one shared device across threads. For example, count 16 gives 32 hex
// characters.
std::string RandomHex(std::size_t count)
{
    static std::mutex lock;
    static std::random_device device;
    std::vector<unsigned char> bytes(count);
    {
        std::lock_guard<std::mutex> guard(lock);
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device() & 0xFF);
    }
    // Two hex digits per byte, so the buffer is sized before WriteLowerHex fills it.
    std::string out(count * 2, '\0');
    Dunmere::WriteLowerHex(bytes.data(), count, &out[0]);
    return out;
}

// Content goes first to path + ".tmp", and the rename then replaces path in one step, so a reader
// sees either the old file or the whole new one. Returns false when writing or renaming fails.
bool WriteFileAtomically(const std::string& path, const std::string& content)
{
    const std::string temporary = path + ".tmp";
    {
        // The inner scope closes the stream before the rename touches the file.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out)
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

// A file that cannot be opened reads as an empty string instead of throwing.
std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The seed is parsed before the state folder is touched, so a bad seed throws with nothing created
// on disk.
void Directory::Open(const std::string& seedFile, const std::string& stateFolder)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_state = stateFolder;
    const QJsonObject seed = ReadJson(seedFile).object();

    // Absent arrays read as empty, so a seed without a section simply has none of it.
    for (const QJsonValue& v : seed.value("channels").toArray())
    {
        const QJsonObject o = v.toObject();
        m_seed.channels.push_back(ChannelRecord{o.value("id").toInt(), o.value("singer").toInt(),
                                                Text(o.value("title")), o.value("viewers").toInt(),
                                                o.value("live").toBool()});
    }
    for (const QJsonValue& v : seed.value("gifts").toArray())
    {
        const QJsonObject o = v.toObject();
        // A gift without "own" counts as in the broadcaster's own list.
        m_seed.gifts.push_back(GiftRecord{o.value("gift_id").toInt(), Text(o.value("gift_name")),
                                          o.value("silver_cost").toInt(), o.value("user_gold_gain").toInt(),
                                          o.value("exp_gain").toInt(), o.value("own").toBool(true)});
    }
    for (const QJsonValue& v : seed.value("banners").toArray())
    {
        const QJsonObject o = v.toObject();
        m_seed.banners.push_back(BannerRecord{Text(o.value("name")), Text(o.value("title")), Text(o.value("link"))});
    }
    const QJsonObject missions = seed.value("missions").toObject();
    m_seed.missionSetName = Text(missions.value("name"));
    // A missing "current" gives -1.
    m_seed.missionCurrent = missions.value("current").toInt(-1);
    for (const QJsonValue& v : missions.value("items").toArray())
    {
        const QJsonObject o = v.toObject();
        m_seed.missions.push_back(MissionRecord{o.value("index").toInt(),
                                                static_cast<std::int64_t>(o.value("item_id").toDouble()),
                                                Text(o.value("title")),
                                                static_cast<std::int64_t>(o.value("target").toDouble()),
                                                static_cast<std::int64_t>(o.value("current").toDouble())});
    }
    m_seed.giftListVersion = seed.value("gift_list_version").toInt();
    const QJsonObject update = seed.value("update").toObject();
    m_seed.updateTarget = update.value("target_version").toInt();
    // A missing update_scope gives 1.
    m_seed.updateScope = update.value("update_scope").toInt(1);
    m_seed.chatLines = Texts(seed.value("chat_lines"));
    m_seed.emoticons = Texts(seed.value("emoticons"));
    m_seed.badges = Texts(seed.value("badges"));
    m_seed.viewerNames = Texts(seed.value("viewer_names"));
    const QJsonObject audience = seed.value("audience").toObject();
    AudienceSettings& a = m_seed.audience;
    // Each missing audience key keeps the fallback given here. For the seed that is 1; for
    // viewers, missionEveryGifts and bannerMinSilver it is the field's own default (20, 3 and
    // 1000); each rate falls back to 0.
    a.seed = static_cast<unsigned>(audience.value("seed").toDouble(1));
    a.viewers = audience.value("viewers").toInt(a.viewers);
    a.chatPerSecond = audience.value("chat_per_second").toDouble();
    a.giftsPerSecond = audience.value("gifts_per_second").toDouble();
    a.flowersPerSecond = audience.value("flowers_per_second").toDouble();
    a.churnPerSecond = audience.value("churn_per_second").toDouble();
    a.followsPerSecond = audience.value("follows_per_second").toDouble();
    a.missionEveryGifts = audience.value("mission_every_gifts").toInt(a.missionEveryGifts);
    a.bannerMinSilver = audience.value("banner_min_silver").toInt(a.bannerMinSilver);

    // This overload throws std::filesystem::filesystem_error when the folder cannot be made.
    std::filesystem::create_directories(m_state);
    const std::string usersFile = m_state + "/users.json";
    // Once users.json exists, its "users" and "rooms" replace the seed's entirely; on a first
    // start the seed object itself supplies both arrays.
    const QJsonObject users = std::filesystem::exists(usersFile) ? ReadJson(usersFile).object() : seed;
    for (const QJsonValue& v : users.value("users").toArray())
    {
        const UserRecord user = ReadUser(v.toObject());
        // Ids of 0 or below, including a missing id, are dropped. A repeated id keeps the later
        // record.
        if (user.id > 0)
            m_users[user.id] = user;
    }
    for (const QJsonValue& v : users.value("rooms").toArray())
    {
        const QJsonObject o = v.toObject();
        // Only id, singer and title are stored, so created rooms come back with 0 viewers and not
        // live.
        m_createdRooms.push_back(
            ChannelRecord{o.value("id").toInt(), o.value("singer").toInt(), Text(o.value("title")), 0, false});
    }
    // First start: writes the seed's users to users.json, so later starts read them from there.
    if (!std::filesystem::exists(usersFile))
        __SaveUsers();

    const std::string sessionsFile = m_state + "/sessions.json";
    // Without sessions.json all maps stay empty, and no code, token or key issued earlier
    // resolves.
    if (std::filesystem::exists(sessionsFile))
    {
        const QJsonObject sessions = ReadJson(sessionsFile).object();
        m_codes = ReadMap(sessions.value("codes"));
        m_accessTokens = ReadMap(sessions.value("access_tokens"));
        m_sessionKeys = ReadMap(sessions.value("session_keys"));
        m_channelTokens = ReadMap(sessions.value("channel_tokens"));
        m_streamKeys = ReadMap(sessions.value("stream_keys"));
        const QJsonObject keyOfSession = sessions.value("stream_key_of_session").toObject();
        for (auto it = keyOfSession.begin(); it != keyOfSession.end(); ++it)
            m_keyOfSession[it.key().toStdString()] = it.value().toString().toStdString();
    }
}

// The caller holds m_lock. Users are written in ascending id order, because m_users is a std::map.
void Directory::__SaveUsers() const
{
    QJsonArray users;
    for (const auto& entry : m_users) users.append(WriteUser(entry.second));
    QJsonArray rooms;
    for (const ChannelRecord& room : m_createdRooms)
        rooms.append(QJsonObject{{"id", room.id}, {"singer", room.singer}, {"title", QString::fromStdString(room.title)}});
    const QJsonObject root{{"users", users}, {"rooms", rooms}};
    WriteFileAtomically(m_state + "/users.json", QJsonDocument(root).toJson().toStdString());
}

// The caller holds m_lock. The whole file is rewritten for each change.
void Directory::__SaveSessions() const
{
    QJsonObject keyOfSession;
    for (const auto& entry : m_keyOfSession)
        keyOfSession.insert(QString::fromStdString(entry.first), QString::fromStdString(entry.second));
    const QJsonObject root{{"codes", WriteMap(m_codes)},
                           {"access_tokens", WriteMap(m_accessTokens)},
                           {"session_keys", WriteMap(m_sessionKeys)},
                           {"channel_tokens", WriteMap(m_channelTokens)},
                           {"stream_keys", WriteMap(m_streamKeys)},
                           {"stream_key_of_session", keyOfSession}};
    WriteFileAtomically(m_state + "/sessions.json", QJsonDocument(root).toJson().toStdString());
}

std::vector<UserRecord> Directory::Users() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<UserRecord> out;
    for (const auto& entry : m_users) out.push_back(entry.second);
    return out;
}

std::optional<UserRecord> Directory::User(int id) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_users.find(id);
    if (found == m_users.end())
        return std::nullopt;
    return found->second;
}

// Seed channels come first, then created rooms in creation order.
std::vector<ChannelRecord> Directory::Channels() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<ChannelRecord> out = m_seed.channels;
    out.insert(out.end(), m_createdRooms.begin(), m_createdRooms.end());
    return out;
}

// Linear scan in ascending id order. login may equal the login field or the id in decimal, so "42"
// with the right password signs in user 42. The first user that matches is returned.
std::optional<UserRecord> Directory::Authenticate(const std::string& login, const std::string& password) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& entry : m_users)
    {
        const UserRecord& user = entry.second;
        if ((user.login == login || std::to_string(user.id) == login) && user.password == password)
            return user;
    }
    return std::nullopt;
}

// The code is "lc" plus 32 hex characters. It is saved at once, so a code issued before a restart
// can still be redeemed.
std::string Directory::IssueCode(int userId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_users.count(userId) == 0)
        return std::string();
    const std::string code = "lc" + RandomHex(16);
    m_codes[code] = userId;
    __SaveSessions();
    return code;
}

// The caller holds m_lock and saves afterwards. The user's earlier entries are not removed, so
// older session keys and channel tokens still resolve. The session key is 3 + 24 + 1 + 8 + 1 = 37
// characters.
SessionRecord Directory::__Issue(int userId, std::string accessToken)
{
    SessionRecord session;
    session.userId = userId;
    session.accessToken = std::move(accessToken);
    // Holds "/", "+" and "=" on purpose: a caller that forgets to percent-encode
    // it in a query is refused.
    session.sessionKey = "sk/" + RandomHex(12) + "+" + RandomHex(4) + "=";
    session.channelToken = "ct" + RandomHex(16);
    m_accessTokens[session.accessToken] = userId;
    m_sessionKeys[session.sessionKey] = userId;
    m_channelTokens[session.channelToken] = userId;
    return session;
}

// Always returns a session.
std::optional<SessionRecord> Directory::__NewSession(int userId, std::string accessToken)
{
    const SessionRecord session = __Issue(userId, std::move(accessToken));
    __SaveSessions();
    return session;
}

std::optional<SessionRecord> Directory::RedeemCode(const std::string& code)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_codes.find(code);
    if (code.empty() || found == m_codes.end())
        return std::nullopt;
    const int userId = found->second;
    // Erasing before issuing makes the code single-use; a second redeem finds nothing.
    m_codes.erase(found);
    // The new access token is "at" plus 40 hex characters.
    return __NewSession(userId, "at" + RandomHex(20));
}

std::optional<SessionRecord> Directory::RedeemAccessToken(const std::string& token)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_accessTokens.find(token);
    if (token.empty() || found == m_accessTokens.end())
        return std::nullopt;
    // The same token is kept, and each redemption adds another session key and channel token for
    // the user.
    return __NewSession(found->second, token);
}

bool Directory::RevokeAccessToken(const std::string& token)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Only the access token goes. Session keys and channel tokens issued under it still resolve in
    // UserOfSessionKey and UserOfChannelToken.
    const bool known = m_accessTokens.erase(token) != 0;
    if (known)
        __SaveSessions();
    return known;
}

std::optional<int> Directory::UserOfSessionKey(const std::string& sessionKey) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return UserIn(m_sessionKeys, sessionKey);
}

std::optional<int> Directory::UserOfChannelToken(const std::string& channelToken) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return UserIn(m_channelTokens, channelToken);
}

std::vector<SessionRecord> Directory::AddLoadUsers(int count)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Starts at the first free id from 200001 upward, then counts on consecutively. With 200001
    // and 200002 taken and count 3, the users get 200003 to 200005.
    int next = 200001;
    while (m_users.count(next) != 0) ++next;
    std::vector<SessionRecord> sessions;
    for (int i = 0; i < count; ++i, ++next)
    {
        // Load users have an empty password.
        UserRecord user;
        user.id = next;
        user.login = "load" + std::to_string(next);
        user.nickname = "Load " + std::to_string(next);
        m_users[next] = user;
        sessions.push_back(__Issue(next, "at" + RandomHex(20)));
    }
    // Both files are rewritten even when count is 0 or below and nothing was added.
    __SaveUsers();
    __SaveSessions();
    return sessions;
}

int Directory::CreateRoom(int userId, const std::string& title)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto user = m_users.find(userId);
    if (user == m_users.end())
        return 0;
    // A user who already has a channel gets that id back, with no new room and no save.
    if (user->second.channel != 0)
        return user->second.channel;
    // For example, user 123456 gets 600000 + 23456 = 623456.
    int id = 600000 + userId % 100000;
    user->second.channel = id;
    m_createdRooms.push_back(ChannelRecord{id, userId, title, 0, false});
    __SaveUsers();
    return id;
}

// The change stays in memory, and an unknown id is ignored. It reaches users.json only when a
// later call rewrites that file.
void Directory::AddGold(int userId, std::int64_t amount)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto user = m_users.find(userId);
    if (user != m_users.end())
        user->second.gold += amount;
}

void Directory::AddFollower(int userId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto user = m_users.find(userId);
    if (user != m_users.end())
        ++user->second.followers;
}

// One key per session key: a repeat call returns the stored key even when userId differs. User 7
// gets "sk7-" followed by 20 hex characters.
std::string Directory::IssueStreamKey(int userId, const std::string& sessionKey)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto known = m_keyOfSession.find(sessionKey);
    if (known != m_keyOfSession.end())
        return known->second;
    const std::string key = "sk" + std::to_string(userId) + "-" + RandomHex(10);
    m_streamKeys[key] = userId;
    m_keyOfSession[sessionKey] = key;
    __SaveSessions();
    return key;
}

std::optional<int> Directory::UserOfStreamKey(const std::string& key) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return UserIn(m_streamKeys, key);
}
}  // namespace Lab
