/*
 * Registers the lab's HTTP control endpoints on a site's route table. They cover reading and
 * clearing the journal, fault rules for the framed servers, listing, pushing to and dropping
 * framed connections, listing and bulk-loading directory users, issuing sign-in codes, setting the
 * channel target, and the loopback file store's recorded requests, faults and files. Each handler
 * that takes a body parses it with Body, which answers 400 on its own, and replies through Reply
 * as compact JSON. The context and the store pointer are captured by reference or raw pointer, so
 * both must outlive the server; the framed table is copied into the lambdas.
 */
#include "ControlApi.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <set>

#include "HttpSite.h"
#include "LabContext.h"
#include "filestore/LoopbackFileStore.h"
#include "wire/Codec.h"
#include "wire/Frame.h"
#include "wire/FramedServer.h"

namespace Lab
{
namespace
{
using corvane::test::Fault;
using corvane::test::Route;

// S yields an empty string for any value that is not a JSON string, so missing or numeric members
// read as "" rather than failing.
QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QJsonValue& value) { return value.toString().toStdString(); }

// Status defaults to 200; every JSON reply in this file goes through here, so the content type is
// always application/json.
void Reply(httplib::Response& res, const QJsonObject& object, int status = 200)
{
    res.status = status;
    res.set_content(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

void Error(httplib::Response& res, const std::string& what, int status = 400)
{
    Reply(res, QJsonObject{{"error", Q(what)}}, status);
}

// On failure the 400 reply is already written, so a caller must return without touching res again;
// valid JSON that is not an object, such as an array, is rejected too.
bool Body(const httplib::Request& req, httplib::Response& res, QJsonObject& object)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
    {
        Error(res, "the body must be a JSON object");
        return false;
    }
    object = document.object();
    return true;
}

// A JSON member that may be given as an object or as a JSON text.
std::string JsonText(const QJsonValue& value)
{
    // Objects are serialised compactly, for example {"a": 1} becomes {"a":1}; strings pass through
    // unchanged; numbers, arrays and absent members become "" through S.
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
    return S(value);
}

// The fields depend on kind: "http" entries carry method, target, status and body but no
// connection. Other kinds carry a connection id, and "open" also carries the peer, taken from the
// target field. Only "frame" adds command, type and either the decoded message or the hex bytes.
// Sequence, time and connection are sent as doubles because JSON numbers here are doubles.
QJsonObject EntryJson(const JournalEntry& entry)
{
    QJsonObject o{{"seq", static_cast<double>(entry.seq)},
                  {"time_ms", static_cast<double>(entry.timeMs)},
                  {"server", Q(entry.server)},
                  {"kind", Q(entry.kind)}};
    if (entry.kind == "http")
    {
        o.insert("method", Q(entry.method));
        o.insert("target", Q(entry.target));
        o.insert("status", entry.status);
        o.insert("body", Q(entry.body));
        return o;
    }
    o.insert("connection", static_cast<double>(entry.connection));
    if (entry.kind == "open")
        o.insert("peer", Q(entry.target));
    if (entry.kind != "frame")
        return o;
    o.insert("command", entry.command);
    o.insert("type", Q(entry.type));
    // A frame with decoded JSON is shown as a parsed object; if that text is not a JSON object,
    // the message comes out as an empty object.
    if (!entry.json.empty())
        o.insert("message", QJsonDocument::fromJson(QByteArray::fromStdString(entry.json)).object());
    else
        o.insert("hex", Q(entry.hex));
    return o;
}

QJsonObject RuleJson(const FaultRule& rule)
{
    return QJsonObject{{"server", Q(rule.server)}, {"match", Q(rule.match)},   {"action", Q(rule.action)},
                       {"ms", rule.ms},            {"status", rule.status},    {"body", Q(rule.body)},
                       {"command", rule.command},  {"type", Q(rule.messageType)}, {"count", rule.count}};
}

// Unknown names return false and leave route unchanged; the lookup is case-sensitive.
bool StoreRoute(const std::string& name, Route& route)
{
    static const std::map<std::string, Route> kRoutes{
        {"getid", Route::GetId}, {"query", Route::Query}, {"chunk", Route::ChunkPost}, {"download", Route::Download}};
    const auto found = kRoutes.find(name);
    if (found == kRoutes.end())
        return false;
    route = found->second;
    return true;
}

// Missing members fall back to defaults: ms to 0, the reply status to 200, the redirect status to
// 301, and piece_bytes to 1024. For example {"kind":"stall"} gives a stall of 0 ms. An unknown
// kind returns false and leaves fault untouched.
bool StoreFault(const QJsonObject& o, Fault& fault)
{
    const std::string kind = S(o.value("kind"));
    const int ms = o.value("ms").toInt();
    if (kind == "reply")
        fault = Fault::Reply(o.value("status").toInt(200), S(o.value("body")));
    else if (kind == "drop")
        fault = Fault::Drop();
    else if (kind == "stall")
        fault = Fault::Stall(std::chrono::milliseconds(ms));
    else if (kind == "throttle")
        fault = Fault::Throttle(static_cast<std::size_t>(o.value("piece_bytes").toInt(1024)), std::chrono::milliseconds(ms));
    else if (kind == "redirect")
        fault = Fault::Redirect(o.value("status").toInt(301));
    else
        return false;
    return true;
}
}  // namespace

void AddControlRoutes(HttpSite& site, LabContext& context, const ControlTargets& targets)
{
    httplib::Server& routes = site.Routes();
    // The framed table is copied, so findFramed returns a pointer into the lambda's own copy; that
    // pointer is valid only for the duration of one handler call.
    const auto framed = targets.framed;
    auto findFramed = [framed](const std::string& name) -> const FramedEntry*
    {
        const auto found = framed.find(name);
        return found == framed.end() ? nullptr : &found->second;
    };

    routes.Get("/control/status",
               [targets](const httplib::Request&, httplib::Response& res)
               { res.set_content(targets.status(), "application/json"); });

    routes.Get("/control/journal",
               [&context](const httplib::Request& req, httplib::Response& res)
               {
                   // A since value that is not a number makes std::stoull throw; a missing one
                   // lists from 0.
                   const std::string since = req.get_param_value("since");
                   QJsonArray entries;
                   std::uint64_t last = 0;
                   // last follows every listed entry, including those the kind filter hides, so a
                   // caller can pass it back as since without skipping or replaying entries. It
                   // stays 0 when nothing is listed.
                   for (const JournalEntry& entry :
                        context.journal.List(req.get_param_value("server"), since.empty() ? 0 : std::stoull(since)))
                   {
                       if (!req.has_param("kind") || entry.kind == req.get_param_value("kind"))
                           entries.append(EntryJson(entry));
                       last = entry.seq;
                   }
                   Reply(res, QJsonObject{{"entries", entries}, {"last", static_cast<double>(last)}});
               });
    routes.Delete("/control/journal",
                  [&context](const httplib::Request&, httplib::Response& res)
                  {
                      context.journal.Clear();
                      Reply(res, QJsonObject{{"ok", true}});
                  });

    routes.Get("/control/faults",
               [&context](const httplib::Request&, httplib::Response& res)
               {
                   QJsonArray rules;
                   for (const FaultRule& rule : context.faults.List()) rules.append(RuleJson(rule));
                   Reply(res, QJsonObject{{"faults", rules}});
               });
    routes.Post("/control/faults",
                [&context](const httplib::Request& req, httplib::Response& res)
                {
                    QJsonObject o;
                    if (!Body(req, res, o))
                        return;
                    FaultRule rule;
                    rule.server = S(o.value("server"));
                    rule.action = S(o.value("action"));
                    // match may be sent as a number, for example 5 becomes "5", or as a string;
                    // when absent, the rule keeps its default.
                    if (o.value("match").isDouble())
                        rule.match = std::to_string(o.value("match").toInt());
                    else if (o.contains("match"))
                        rule.match = S(o.value("match"));
                    rule.ms = o.value("ms").toInt();
                    rule.status = o.value("status").toInt();
                    rule.body = o.value("body").isObject() ? JsonText(o.value("body")) : S(o.value("body"));
                    // A missing command or count is stored as -1, and a missing ms or status as 0.
                    rule.command = o.value("command").toInt(-1);
                    rule.messageType = S(o.value("type"));
                    rule.messageJson = JsonText(o.value("message"));
                    rule.messageHex = S(o.value("hex"));
                    rule.count = o.value("count").toInt(-1);
                    // Only server and action are validated, and only after every field has been
                    // read; the remaining fields are stored as given.
                    static const std::set<std::string> kActions{"refuse", "hold", "drop", "silence", "stall", "reply"};
                    if (rule.server.empty() || kActions.count(rule.action) == 0)
                    {
                        Error(res, "server and action (refuse, hold, drop, silence, stall, reply) are required");
                        return;
                    }
                    context.faults.Add(rule);
                    Reply(res, QJsonObject{{"ok", true}});
                });
    routes.Delete("/control/faults",
                  [&context](const httplib::Request& req, httplib::Response& res)
                  {
                      // The server parameter is passed through even when absent, as an empty
                      // string.
                      context.faults.Clear(req.get_param_value("server"));
                      Reply(res, QJsonObject{{"ok", true}});
                  });

    routes.Get("/control/connections",
               [findFramed](const httplib::Request& req, httplib::Response& res)
               {
                   // A missing or unknown server name gives 400, not 404.
                   const FramedEntry* entry = findFramed(req.get_param_value("server"));
                   if (entry == nullptr)
                   {
                       Error(res, "unknown server");
                       return;
                   }
                   QJsonArray list;
                   for (const Wire::ConnectionPtr& connection : entry->server->Connections())
                   {
                       list.append(QJsonObject{{"id", static_cast<double>(connection->Id())},
                                               {"user_id", connection->userId.load()},
                                               {"peer", Q(connection->Peer())}});
                   }
                   Reply(res, QJsonObject{{"connections", list}});
               });
    routes.Post("/control/push",
                [findFramed](const httplib::Request& req, httplib::Response& res)
                {
                    QJsonObject o;
                    if (!Body(req, res, o))
                        return;
                    const FramedEntry* entry = findFramed(S(o.value("server")));
                    const int command = o.value("command").toInt(-1);
                    // command must fit in one byte, because it is cast to std::uint8_t when the
                    // frame is encoded.
                    if (entry == nullptr || command < 0 || command > 255)
                    {
                        Error(res, "server (auth, channel) and command (0-255) are required");
                        return;
                    }
                    std::string body;
                    // hex takes precedence: when present, type and message are ignored and the
                    // bytes are sent as decoded.
                    if (o.contains("hex"))
                    {
                        if (!FromHex(S(o.value("hex")), body))
                        {
                            Error(res, "hex is not hexadecimal");
                            return;
                        }
                    }
                    else
                    {
                        // Without an explicit type, the server's own reply type for this command
                        // is used; a missing message encodes as "{}".
                        const std::string type = o.contains("type") ? S(o.value("type")) : entry->replyType(command);
                        std::string error;
                        if (!Wire::JsonToBody(type, o.contains("message") ? JsonText(o.value("message")) : "{}", body,
                                              error))
                        {
                            Error(res, error);
                            return;
                        }
                    }
                    // The connection id is read as a JSON double, so a missing member gives 0;
                    // reached is the count Push returns and is sent back unchanged.
                    const int reached = entry->server->Push(
                        static_cast<std::uint64_t>(o.value("connection").toDouble()),
                        Wire::EncodeRaw(static_cast<std::uint8_t>(command), body));
                    Reply(res, QJsonObject{{"reached", reached}});
                });
    routes.Post("/control/drop",
                [findFramed](const httplib::Request& req, httplib::Response& res)
                {
                    QJsonObject o;
                    if (!Body(req, res, o))
                        return;
                    const FramedEntry* entry = findFramed(S(o.value("server")));
                    if (entry == nullptr)
                    {
                        Error(res, "unknown server");
                        return;
                    }
                    // As with push, the connection id comes from a double and defaults to 0; the
                    // reply reports Drop's return value as closed.
                    const int closed =
                        entry->server->Drop(static_cast<std::uint64_t>(o.value("connection").toDouble()));
                    Reply(res, QJsonObject{{"closed", closed}});
                });

    routes.Get("/control/users",
               [&context](const httplib::Request&, httplib::Response& res)
               {
                   QJsonArray list;
                   // Passwords are listed in plain text alongside the other user fields.
                   for (const UserRecord& user : context.directory.Users())
                   {
                       list.append(QJsonObject{{"id", user.id},
                                               {"login", Q(user.login)},
                                               {"password", Q(user.password)},
                                               {"nickname", Q(user.nickname)},
                                               {"dj", user.dj},
                                               {"channel", user.channel},
                                               {"gold", static_cast<double>(user.gold)}});
                   }
                   Reply(res, QJsonObject{{"users", list}});
               });
    routes.Post("/control/users/load",
                [&context](const httplib::Request& req, httplib::Response& res)
                {
                    QJsonObject o;
                    if (!Body(req, res, o))
                        return;
                    // A missing or non-numeric count reads as 0 and is rejected with the same
                    // range message as 10001.
                    const int count = o.value("count").toInt();
                    if (count <= 0 || count > 10000)
                    {
                        Error(res, "count must be 1 to 10000");
                        return;
                    }
                    QJsonArray list;
                    // Each new user is returned with its channel token, so a client can join the
                    // channel without signing in first.
                    for (const SessionRecord& session : context.directory.AddLoadUsers(count))
                        list.append(QJsonObject{{"id", session.userId}, {"channel_token", Q(session.channelToken)}});
                    Reply(res, QJsonObject{{"users", list}});
                });
    routes.Post("/control/signin",
                [&context](const httplib::Request& req, httplib::Response& res)
                {
                    QJsonObject o;
                    if (!Body(req, res, o))
                        return;
                    // A non-zero user_id skips the password check entirely; otherwise login and
                    // password are authenticated, and a failure leaves id at 0.
                    int id = o.value("user_id").toInt();
                    if (id == 0)
                    {
                        const auto user = context.directory.Authenticate(S(o.value("login")), S(o.value("password")));
                        id = user ? user->id : 0;
                    }
                    // An empty code from IssueCode is the only failure signal here, answered 404,
                    // whether the id was unknown or the password wrong.
                    const std::string code = context.directory.IssueCode(id);
                    if (code.empty())
                    {
                        Error(res, "unknown user or wrong password", 404);
                        return;
                    }
                    Reply(res, QJsonObject{{"code", Q(code)}, {"user_id", id}});
                });
    routes.Post("/control/channel-target",
                [&context](const httplib::Request& req, httplib::Response& res)
                {
                    QJsonObject o;
                    if (!Body(req, res, o))
                        return;
                    context.SetChannelTarget(o.value("address").toString("127.0.0.1").toStdString(),
                                             o.value("port").toInt());
                    Reply(res, QJsonObject{{"ok", true}});
                });

    // A raw pointer is captured, so the store must stay alive as long as these routes can run.
    corvane::test::LoopbackFileStore* store = targets.store;
    routes.Get("/control/store/requests",
               [store](const httplib::Request&, httplib::Response& res)
               {
                   QJsonArray list;
                   for (const corvane::test::RecordedRequest& request : store->Requests())
                   {
                       QJsonObject form;
                       for (const auto& field : request.form) form.insert(Q(field.first), Q(field.second));
                       QJsonArray parts;
                       // Parts report only name, filename and byte size; their content is not
                       // returned.
                       for (const corvane::test::RecordedPart& part : request.parts)
                           parts.append(QJsonObject{{"name", Q(part.name)},
                                                    {"filename", Q(part.filename)},
                                                    {"size", static_cast<double>(part.content.size())}});
                       list.append(QJsonObject{{"method", Q(request.method)},
                                               {"path", Q(request.path)},
                                               {"status", request.status},
                                               {"form", form},
                                               {"parts", parts}});
                   }
                   Reply(res, QJsonObject{{"requests", list}});
               });
    routes.Delete("/control/store/requests",
                  [store](const httplib::Request&, httplib::Response& res)
                  {
                      store->ClearRequests();
                      Reply(res, QJsonObject{{"ok", true}});
                  });
    routes.Post("/control/store/faults",
                [store](const httplib::Request& req, httplib::Response& res)
                {
                    QJsonObject o;
                    if (!Body(req, res, o))
                        return;
                    Route route{};
                    Fault fault;
                    // Route is checked first, so an unknown route gives the error without
                    // StoreFault being called.
                    if (!StoreRoute(S(o.value("route")), route) || !StoreFault(o, fault))
                    {
                        Error(res, "route (getid, query, chunk, download) and kind (reply, drop, stall, throttle, "
                                   "redirect) are required");
                        return;
                    }
                    // A missing chunk is passed as -1.
                    store->SetFault(route, o.value("chunk").toInt(-1), fault);
                    Reply(res, QJsonObject{{"ok", true}});
                });
    routes.Delete("/control/store/faults",
                  [store](const httplib::Request&, httplib::Response& res)
                  {
                      store->ClearFaults();
                      Reply(res, QJsonObject{{"ok", true}});
                  });
    routes.Get("/control/store/file",
               [store](const httplib::Request& req, httplib::Response& res)
               {
                   const std::string name = req.get_param_value("name");
                   // HasFile is checked before File, so File is only called for names the store
                   // reports as present.
                   if (!store->HasFile(name))
                   {
                       Error(res, "no such file", 404);
                       return;
                   }
                   Reply(res, QJsonObject{{"name", Q(name)},
                                          {"size", static_cast<double>(store->File(name).size())},
                                          {"verified", store->Verified(name)}});
               });

    // The optional extra routes are added last, after every control route is in place.
    if (targets.extraRoutes)
        targets.extraRoutes(site);
}
}  // namespace Lab
