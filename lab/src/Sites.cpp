/*
 * Serves the JSON, HTML and PNG routes of four lab web sites, all drawing on the shared
 * LabContext: its directory gives seed data, users, session keys, stream keys and sign-in codes,
 * and Bases() gives the public addresses that go into links. Each Add*Routes function registers
 * handlers on one HttpSite's httplib server and keeps a reference to the context, so the context
 * must outlive the sites. Web API routes first resolve the "skey" parameter through SessionUser
 * and stop after it has answered 401. The gift list routes are added both to the web API and to
 * the content site.
 */
#include "Sites.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "HttpSite.h"
#include "LabContext.h"
#include "Pictures.h"

namespace Lab
{
namespace
{
constexpr const char* kJson = "application/json";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kPng = "image/png";
constexpr const char* kClientId = "74442";
constexpr const char* kRedirect = "qel10088://";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Serializes the object as compact JSON and sets the status, 200 by default.
void SendJson(httplib::Response& res, const QJsonObject& object, int status = 200)
{
    res.status = status;
    res.set_content(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(), kJson);
}

// Reads an integer query or form parameter. Both a missing and an empty value give the fallback,
// as does anything std::stoi rejects ("abc", or a value out of int range). std::stoi reads only
// the leading digits, so "12abc" gives 12.
int IntParam(const httplib::Request& req, const char* name, int fallback = 0)
{
    const std::string text = req.get_param_value(name);
    try
    {
        return text.empty() ? fallback : std::stoi(text);
    }
    catch (...)
    {
        return fallback;
    }
}

// The user the request's session key belongs to; answers 401 when none.
std::optional<int> SessionUser(const LabContext& context, const httplib::Request& req, httplib::Response& res)
{
    // When this yields no user, the 401 body is already set. Callers must return at once and leave
    // res alone.
    const std::optional<int> user = context.directory.UserOfSessionKey(req.get_param_value("skey"));
    if (!user)
        SendJson(res, QJsonObject{{"error", "invalid session key"}}, 401);
    return user;
}

// Escapes the four characters <, >, & and ", one character at a time. All other bytes, including
// single quotes and multi-byte UTF-8, are copied unchanged.
std::string HtmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Page(const std::string& title, const std::string& body)
{
    // The title is escaped here, but the body is inserted as given, so callers escape any request
    // or user text they put in it.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
           "</title><style>body{font-family:sans-serif;background:#2d2b2b;color:#eee;margin:2em}"
           "input{display:block;margin:.4em 0 1em;padding:.4em;width:16em}</style></head><body>" +
           body + "</body></html>";
}

std::string LoginForm(const std::string& message)
{
    // An empty message shows the form without an error paragraph. This is the GET case and the
    // first render.
    std::string body = "<h1>Corvane Lab sign-in</h1>";
    if (!message.empty())
        body += "<p id=\"error\">" + HtmlEscape(message) + "</p>";
    // The hidden fields repeat the exact values GoodClient checks, so posting this form passes
    // that check again on POST /oauth/login.
    body += std::string("<form id=\"login\" method=\"post\" action=\"/oauth/login\">") +
            "<label>User<input name=\"username\" id=\"username\" autocomplete=\"off\"></label>"
            "<label>Password<input name=\"password\" id=\"password\" type=\"password\"></label>"
            "<input type=\"hidden\" name=\"client_id\" value=\"" + kClientId + "\">"
            "<input type=\"hidden\" name=\"redirect_uri\" value=\"" + kRedirect + "\">"
            "<input type=\"hidden\" name=\"response_type\" value=\"code\">"
            "<button type=\"submit\" id=\"submit\">Sign in</button></form>";
    return Page("Sign in", body);
}

bool GoodClient(const httplib::Request& req)
{
    // All three parameters must equal the fixed values exactly. A missing parameter reads as an
    // empty string and so fails.
    return req.get_param_value("client_id") == kClientId && req.get_param_value("redirect_uri") == kRedirect &&
           req.get_param_value("response_type") == "code";
}

QJsonObject GiftList(const LabContext& context, bool ownOnly)
{
    // The flower entry comes first on every call, even with ownOnly, and the seed gifts follow in
    // seed order.
    QJsonArray gifts;
    // Id 1 is the flower: listed as the service lists it; the client leaves it out.
    gifts.append(QJsonObject{{"gift_id", 1}, {"gift_name", "Flower"}, {"silver_cost", 0},
                             {"user_gold_gain", 0}, {"exp_gain", 1}});
    for (const GiftRecord& gift : context.directory.Seed().gifts)
    {
        // ownOnly (used for /pub/giftlist) skips seed gifts not marked own, while
        // /pub/fullgiftlist lists them all.
        if (ownOnly && !gift.own)
            continue;
        gifts.append(QJsonObject{{"gift_id", gift.id},
                                 {"gift_name", Q(gift.name)},
                                 {"silver_cost", gift.silverCost},
                                 {"user_gold_gain", gift.goldGain},
                                 {"exp_gain", gift.expGain}});
    }
    // The version is sent as a decimal string, not as a JSON number.
    return QJsonObject{{"version", QString::number(context.directory.Seed().giftListVersion)}, {"gifts", gifts}};
}

void AddGiftListRoutes(httplib::Server& routes, LabContext& context)
{
    routes.Get("/pub/giftlist",
               [&context](const httplib::Request&, httplib::Response& res) { SendJson(res, GiftList(context, true)); });
    routes.Get("/pub/fullgiftlist",
               [&context](const httplib::Request&, httplib::Response& res) { SendJson(res, GiftList(context, false)); });
}

std::string GiftName(const LabContext& context, int id)
{
    // A seed gift with a matching id wins, so a seed entry with id 1 overrides the "Flower" name
    // below. Unknown ids fall back to their decimal form, e.g. 42 → "42".
    for (const GiftRecord& gift : context.directory.Seed().gifts)
    {
        if (gift.id == id)
            return gift.name;
    }
    return id == 1 ? "Flower" : std::to_string(id);
}
}  // namespace

void AddWebApiRoutes(HttpSite& site, LabContext& context)
{
    httplib::Server& routes = site.Routes();
    routes.Get("/auth/djid",
               [&context](const httplib::Request& req, httplib::Response& res)
               {
                   // The session key only has to be valid. The user asked about comes from the
                   // separate "userid" parameter and need not be the session's user.
                   if (!SessionUser(context, req, res))
                       return;
                   const int id = IntParam(req, "userid");
                   const auto user = context.directory.User(id);
                   // An unknown user counts as not a DJ. A DJ with id 57 gets djid "257", and
                   // every other case gets "1".
                   const bool dj = user && user->dj;
                   SendJson(res, QJsonObject{{"djid", dj ? QString("2%1").arg(id) : QString("1")},
                                             {"user_id", QString::number(id)}});
               });
    routes.Get("/auth/userinfolist",
               [&context](const httplib::Request& req, httplib::Response& res)
               {
                   if (!SessionUser(context, req, res))
                       return;
                   QJsonArray list;
                   // "uids" is expected to be a JSON array of objects such as [{"i":5}]. Text that
                   // does not parse, or parses to a non-array, yields an empty array and so an
                   // empty list.
                   const QJsonDocument uids = QJsonDocument::fromJson(QByteArray::fromStdString(req.get_param_value("uids")));
                   for (const QJsonValue& entry : uids.array())
                   {
                       // An entry without a numeric "i" reads as id 0. Ids the directory does not
                       // know are left out rather than reported.
                       const int id = entry.toObject().value("i").toInt();
                       const auto user = context.directory.User(id);
                       if (!user)
                           continue;
                       list.append(QJsonObject{
                           {"UserId", id},
                           {"UserInfo", QJsonObject{{"UserId", id}, {"Nickname", Q(user->nickname)}}}});
                   }
                   SendJson(res, QJsonObject{{"UserInfoList", list}});
               });
    routes.Get("/auth/followcount",
               [&context](const httplib::Request& req, httplib::Response& res)
               {
                   if (!SessionUser(context, req, res))
                       return;
                   const auto user = context.directory.User(IntParam(req, "singer"));
                   // An unknown singer is answered with a follow count of 0, not with an error.
                   SendJson(res, QJsonObject{{"follow_count", user ? user->followers : 0}});
               });
    routes.Get("/auth/streamingrequest",
               [&context](const httplib::Request& req, httplib::Response& res)
               {
                   const std::optional<int> user = SessionUser(context, req, res);
                   if (!user)
                       return;
                   // The key is issued for the session's own user, not for any parameter, and the
                   // session key is passed along with it.
                   const std::string key = context.directory.IssueStreamKey(*user, req.get_param_value("skey"));
                   const std::string url = context.Bases().rtmp + "/" + key + "?uid=" + std::to_string(*user);
                   SendJson(res, QJsonObject{{"url", Q(url)}});
               });
    AddGiftListRoutes(routes, context);
}

void AddRankingRoutes(HttpSite& site, LabContext& context)
{
    httplib::Server& routes = site.Routes();
    routes.Get("/spendrank/djdaily",
               [&context](const httplib::Request& req, httplib::Response& res)
               {
                   // No session is checked here. A missing or bad "singer" becomes 0, which only
                   // changes who is excluded.
                   const int singer = IntParam(req, "singer");
                   std::vector<UserRecord> spenders;
                   for (const UserRecord& user : context.directory.Users())
                   {
                       // The singer is left out of their own ranking, and so is every user with no
                       // silver spent.
                       if (user.id != singer && user.silver > 0)
                           spenders.push_back(user);
                   }
                   // A stable sort keeps Users() order among equal silver amounts, so ties rank
                   // the same way on each call.
                   std::stable_sort(spenders.begin(), spenders.end(),
                                    [](const UserRecord& a, const UserRecord& b) { return a.silver > b.silver; });
                   QJsonArray ranks;
                   // Only the top five spenders are sent. Fewer are sent when fewer qualify.
                   for (std::size_t i = 0; i < spenders.size() && i < 5; ++i)
                   {
                       ranks.append(QJsonObject{{"uid", spenders[i].id},
                                                {"nickname", Q(spenders[i].nickname)},
                                                {"icon", Q(context.UserIcon(spenders[i].id))},
                                                {"amount", static_cast<double>(spenders[i].silver)}});
                   }
                   SendJson(res, QJsonObject{{"ranks", ranks}});
               });
    routes.Get("/mission/daily",
               [&context](const httplib::Request&, httplib::Response& res)
               {
                   const SeedData& seed = context.directory.Seed();
                   QJsonArray missions;
                   for (const MissionRecord& mission : seed.missions)
                   {
                       missions.append(QJsonObject{{"index", mission.index},
                                                   {"item_id", static_cast<double>(mission.itemId)},
                                                   {"current", static_cast<double>(mission.current)},
                                                   {"target", static_cast<double>(mission.target)},
                                                   {"title", Q(mission.title)}});
                   }
                   // "total" is the number of mission records, while "current" comes from the seed
                   // unchanged and is not counted from the missions.
                   SendJson(res, QJsonObject{{"missions", missions},
                                             {"total", static_cast<int>(seed.missions.size())},
                                             {"current", seed.missionCurrent},
                                             {"name", Q(seed.missionSetName)},
                                             {"link", Q(context.Bases().signin + "/live")}});
               });
}

void AddContentRoutes(HttpSite& site, LabContext& context)
{
    httplib::Server& routes = site.Routes();
    routes.Get("/pimsel/lobby_slides/region_mobile/TH_mobile_banner.json",
               [&context](const httplib::Request&, httplib::Response& res)
               {
                   QJsonArray banners;
                   for (const BannerRecord& banner : context.directory.Seed().banners)
                   {
                       banners.append(QJsonObject{
                           {"link", Q(context.Bases().signin + banner.link)},
                           {"img", Q(context.Bases().content + "/pimsel/lobby_slides/img/" + banner.name + ".png")},
                           {"title", Q(banner.title)}});
                   }
                   SendJson(res, QJsonObject{{"banners", banners}});
               });
    // The name is limited to letters, digits, '_' and '-', so it cannot hold a slash or a dot.
    routes.Get("/pimsel/lobby_slides/img/([A-Za-z0-9_-]+)\\.png",
               [&context](const httplib::Request& req, httplib::Response& res)
               {
                   const std::string name = req.matches[1];
                   std::string title = name;
                   for (const BannerRecord& banner : context.directory.Seed().banners)
                   {
                       // There is no break, so if several banners share a name the last one's
                       // title is used. An unknown name is drawn with the name itself as its
                       // title.
                       if (banner.name == name)
                           title = banner.title;
                   }
                   res.set_content(DrawPicture(PictureKind::Banner, name, title, 0), kPng);
               });
    routes.Get("/pimsel/kestova_pc/update/updateinfo.txt",
               [&context](const httplib::Request&, httplib::Response& res)
               {
                   const SeedData& seed = context.directory.Seed();
                   SendJson(res, QJsonObject{{"target_version", seed.updateTarget}, {"update_scope", seed.updateScope}});
               });
    // Gift pictures: "p" + id, or "p" + size prefix ("0/", "2/", "4/") + id.
    routes.Get("/pimsel/kestova_pc/gift/p(?:([024])/)?([0-9]+)\\.png",
               [&context](const httplib::Request& req, httplib::Response& res)
               {
                   const std::string prefix = req.matches[1];
                   const int id = std::stoi(std::string(req.matches[2]));
                   // "4" → 192 px, "2" → 128 px, and "0" or no prefix → 64 px. For example,
                   // p2/17.png draws gift 17 at 128.
                   const int size = prefix == "4" ? 192 : prefix == "2" ? 128 : 64;
                   // The picture is keyed by "gift" plus the id and labeled with the seed name,
                   // "Flower" or the id.
                   res.set_content(DrawPicture(PictureKind::Gift, "gift" + std::to_string(id), GiftName(context, id), size),
                                   kPng);
               });
    routes.Get("/pimsel/kestova_pc/bubble/([A-Za-z0-9_.-]+)\\.png",
               [](const httplib::Request& req, httplib::Response& res)
               { res.set_content(DrawPicture(PictureKind::Bubble, req.matches[1], "", 48), kPng); });
    routes.Get("/pimsel/kestova_pc/other/([A-Za-z0-9_.-]+)\\.png",
               [](const httplib::Request& req, httplib::Response& res)
               { res.set_content(DrawPicture(PictureKind::Icon, req.matches[1], "", 48), kPng); });
    routes.Get("/avatar/user/([0-9]+)\\.png",
               [](const httplib::Request& req, httplib::Response& res)
               { res.set_content(DrawPicture(PictureKind::Avatar, "user" + std::string(req.matches[1]), "", 96), kPng); });
    // The name may contain slashes. The result is a PNG even though the route ends in .jpg.
    routes.Get("/avatar/subchannel/([A-Za-z0-9_./-]+)\\.jpg",
               [](const httplib::Request& req, httplib::Response& res)
               { res.set_content(DrawPicture(PictureKind::Cover, "sub" + std::string(req.matches[1]), "", 0), kPng); });
    routes.Get("/cover/([0-9]+)\\.png",
               [&context](const httplib::Request& req, httplib::Response& res)
               {
                   const int id = std::stoi(std::string(req.matches[1]));
                   std::string title;
                   // The last channel with a matching id supplies the title. An unknown id draws a
                   // cover with an empty title.
                   for (const ChannelRecord& channel : context.directory.Channels())
                   {
                       if (channel.id == id)
                           title = channel.title;
                   }
                   res.set_content(DrawPicture(PictureKind::Cover, "cover" + std::to_string(id), title, 0), kPng);
               });
    AddGiftListRoutes(routes, context);
}

void AddSigninRoutes(HttpSite& site, LabContext& context)
{
    httplib::Server& routes = site.Routes();
    routes.Get("/oauth/login",
               [](const httplib::Request& req, httplib::Response& res)
               {
                   // An unknown client, redirect or response type gets a 400 page and never sees
                   // the form.
                   if (!GoodClient(req))
                   {
                       res.status = 400;
                       res.set_content(Page("Sign in", "<h1>Unknown client or redirect address</h1>"), kHtml);
                       return;
                   }
                   res.set_content(LoginForm(std::string()), kHtml);
               });
    routes.Post("/oauth/login",
                [&context](const httplib::Request& req, httplib::Response& res)
                {
                    // The POST checks the client again, using the hidden form fields, since a POST
                    // can be made without first loading the GET form.
                    if (!GoodClient(req))
                    {
                        res.status = 400;
                        res.set_content(Page("Sign in", "<h1>Unknown client or redirect address</h1>"), kHtml);
                        return;
                    }
                    const auto user =
                        context.directory.Authenticate(req.get_param_value("username"), req.get_param_value("password"));
                    // A wrong name or password gets the form again, with the error and status 200,
                    // not a redirect.
                    if (!user)
                    {
                        res.set_content(LoginForm("Wrong user name or password"), kHtml);
                        return;
                    }
                    // On success the browser is sent to the fixed redirect address with a freshly
                    // issued code for that user. The handler that reads the code lives elsewhere.
                    res.set_redirect(std::string(kRedirect) + "?code=" + context.directory.IssueCode(user->id), 302);
                });
    routes.Get("/oauth/logout",
               [&context](const httplib::Request& req, httplib::Response& res)
               {
                   // The sign-out page is shown whether or not the token was known, and also when
                   // none was given.
                   context.directory.RevokeAccessToken(req.get_param_value("access_token"));
                   res.set_content(Page("Signed out", "<h1>Signed out</h1>"), kHtml);
               });
    routes.Get("/topup",
               [](const httplib::Request&, httplib::Response& res)
               { res.set_content(Page("Top-up", "<h1>Top-up</h1><p>The lab sells no coins.</p>"), kHtml); });
    // The route matches "/live" and any path below it. The path is escaped before it is echoed
    // into the page.
    routes.Get("/live(/.*)?",
               [](const httplib::Request& req, httplib::Response& res)
               {
                   res.set_content(Page("Live", "<h1>Live</h1><p>" + HtmlEscape(req.path) + "</p>"), kHtml);
               });
}
}  // namespace Lab
