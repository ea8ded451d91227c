#pragma once
// What the lab received (frames and HTTP requests), kept for the control API,
// and the faults the control API switched on. Both are shared by every server
// of the lab and safe to use from any thread.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Lab
{
struct JournalEntry
{
    std::uint64_t seq = 0;
    std::int64_t timeMs = 0;  // wall clock, milliseconds since 1970
    std::string server;       // "auth", "channel", "webapi", ...
    std::string kind;         // "frame" or "http"
    // frames
    std::uint64_t connection = 0;
    int command = -1;
    std::string type;  // full message type name, empty when unknown
    std::string json;  // the message as JSON, or empty
    std::string hex;   // the body in hex when it did not parse as its type
    // HTTP
    std::string method;
    std::string target;  // path and query
    int status = 0;
    std::string body;  // request body (cut to a few KiB)
};

class Journal
{
public:
    explicit Journal(std::size_t keep = 50000) : m_keep(keep) {}
    void Add(JournalEntry entry);
    // Entries of one server (all when empty) with seq above since, oldest first.
    std::vector<JournalEntry> List(const std::string& server, std::uint64_t since) const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::deque<JournalEntry> m_entries;
    std::uint64_t m_next = 1;
    std::size_t m_keep;
};

// One fault the control API armed. Framed servers match the command number
// ("31"), HTTP servers the path without query ("/auth/djid"); "*" matches all.
struct FaultRule
{
    std::string server;
    std::string match = "*";
    // refuse: close new connections at once; hold: keep new connections (HTTP:
    // matching requests) waiting until the rule is cleared; drop: close the
    // connection (or cut the HTTP reply) instead of answering; silence: read
    // and answer nothing; stall: answer after ms; reply: answer with
    // status/body (HTTP) or with command + message (framed) instead.
    std::string action;
    int ms = 0;
    int status = 0;           // HTTP status of a reply
    std::string body;         // HTTP body of a reply
    int command = -1;         // framed reply: command byte (-1: the request's)
    std::string messageType;  // framed reply: full message type name
    std::string messageJson;  // framed reply: the message as JSON
    std::string messageHex;   // framed reply: raw body bytes in hex (instead of a message)
    int count = -1;           // times it still fires; -1 for ever
};

class FaultBook
{
public:
    void Add(const FaultRule& rule);
    // Clears the rules of one server, or all when server is empty.
    void Clear(const std::string& server);
    std::vector<FaultRule> List() const;
    // The first rule of the server that matches key and is not a rule for new
    // connections (refuse, hold); its count goes down by one.
    std::optional<FaultRule> Take(const std::string& server, const std::string& key);
    bool Refusing(const std::string& server);
    // Whether a hold rule of the server stands (its count is not used).
    bool Holding(const std::string& server) const;
    // Whether a hold rule of the server stands for requests of key ("*" or key).
    bool Holding(const std::string& server, const std::string& key) const;

private:
    mutable std::mutex m_lock;
    std::vector<FaultRule> m_rules;
};

std::int64_t NowMs();
std::string ToHex(const std::string& bytes);
bool FromHex(const std::string& hex, std::string& bytes);
}  // namespace Lab
