/*
 * Registers the channel server's JSON control routes on an httplib server: room state, reading and
 * changing the audience settings, making a chosen viewer speak or give a gift, and previewing
 * generated chat lines. Each handler reads its input from the JSON body or the query parameters
 * and calls into ChannelService, which takes its own lock. The handlers capture the service by
 * reference, so it must outlive the routes.
 */
#include "ChannelControl.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "ChannelService.h"

namespace Lab
{
namespace
{
// Status defaults to 200; every route answers with a JSON body, errors included.
void Reply(httplib::Response& res, const std::string& json, int status = 200)
{
    res.status = status;
    res.set_content(json, "application/json");
}

QJsonObject Body(const httplib::Request& req)
{
    // A body that is not a JSON object yields an empty object, so every lookup below falls back to
    // its default.
    return QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
}
}  // namespace

void AddChannelControlRoutes(httplib::Server& control, ChannelService& channels)
{
    control.Get("/control/rooms",
                [&channels](const httplib::Request&, httplib::Response& res) { Reply(res, channels.RoomsJson()); });
    control.Get("/control/audience",
                [&channels](const httplib::Request&, httplib::Response& res) { Reply(res, channels.AudienceJson()); });
    control.Post("/control/audience",
                 [&channels](const httplib::Request& req, httplib::Response& res)
                 {
                     const QJsonObject o = Body(req);
                     // Starts from the current settings and overwrites only the keys present, so a
                     // body of {"viewers":50} changes the viewer count and keeps every rate and
                     // the seed.
                     AudienceSettings a = channels.Audience();
                     // JSON numbers arrive as doubles, so the seed is read as one and cast to
                     // unsigned.
                     a.seed = static_cast<unsigned>(o.value("seed").toDouble(a.seed));
                     a.viewers = o.value("viewers").toInt(a.viewers);
                     a.chatPerSecond = o.value("chat_per_second").toDouble(a.chatPerSecond);
                     a.giftsPerSecond = o.value("gifts_per_second").toDouble(a.giftsPerSecond);
                     a.flowersPerSecond = o.value("flowers_per_second").toDouble(a.flowersPerSecond);
                     a.churnPerSecond = o.value("churn_per_second").toDouble(a.churnPerSecond);
                     a.followsPerSecond = o.value("follows_per_second").toDouble(a.followsPerSecond);
                     a.missionEveryGifts = o.value("mission_every_gifts").toInt(a.missionEveryGifts);
                     a.bannerMinSilver = o.value("banner_min_silver").toInt(a.bannerMinSilver);
                     // Checked after all fields are read; a refusal returns before SetAudience, so
                     // a bad request changes none of the settings.
                     if (a.viewers < 0 || a.viewers > 100000)
                     {
                         Reply(res, R"({"error":"viewers must be 0 to 100000"})", 400);
                         return;
                     }
                     channels.SetAudience(a);
                     Reply(res, channels.AudienceJson());
                 });
    control.Post("/control/audience/say",
                 [&channels](const httplib::Request& req, httplib::Response& res)
                 {
                     const QJsonObject o = Body(req);
                     // A missing channel or viewer reads as 0; the service decides whether that
                     // names a real room and viewer.
                     const bool said = channels.AudienceSay(o.value("channel").toInt(), o.value("viewer").toInt(),
                                                            o.value("text").toString().toStdString(),
                                                            o.value("emoticon").toString().toStdString());
                     // Every refusal answers 404, whatever the reason the service had.
                     Reply(res,
                           said ? R"({"ok":true})"
                                : R"({"error":"no audience in that channel, or the viewer is banned or kicked"})",
                           said ? 200 : 404);
                 });
    control.Post("/control/audience/gift",
                 [&channels](const httplib::Request& req, httplib::Response& res)
                 {
                     const QJsonObject o = Body(req);
                     // Quantity defaults to 1 when the body leaves it out.
                     const bool given = channels.AudienceGive(o.value("channel").toInt(), o.value("viewer").toInt(),
                                                              o.value("gift_id").toInt(), o.value("quantity").toInt(1));
                     Reply(res,
                           given ? R"({"ok":true})"
                                 : R"({"error":"no audience, no such gift, or the viewer is banned or kicked"})",
                           given ? 200 : 404);
                 });
    control.Get("/control/audience/preview",
                [&channels](const httplib::Request& req, httplib::Response& res)
                {
                    // atoi gives 0 for a missing or non-numeric parameter.
                    const int channel = std::atoi(req.get_param_value("channel").c_str());
                    // The count is clamped to 0..1000: 5000 becomes 1000 and -2 becomes 0.
                    const int count = std::max(0, std::min(1000, std::atoi(req.get_param_value("count").c_str())));
                    QJsonArray lines;
                    for (const ChatLine& line : channels.Preview(channel, count))
                    {
                        // The user id is derived from the viewer index: index 4 gives 900001 + 4 =
                        // 900005.
                        lines.append(QJsonObject{{"viewer", line.viewerIndex},
                                                 {"user_id", kFirstViewerId + line.viewerIndex},
                                                 {"text", QString::fromStdString(line.text)},
                                                 {"emoticon", QString::fromStdString(line.emoticon)}});
                    }
                    Reply(res, QJsonDocument(QJsonObject{{"lines", lines}}).toJson(QJsonDocument::Compact).toStdString());
                });
}
}  // namespace Lab
