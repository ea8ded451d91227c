/*
 * Keeps the lab's shared record of received traffic and its armed faults, each behind its own
 * mutex, plus hex and clock helpers. Journal::Add numbers and timestamps entries and trims the
 * oldest beyond the limit, and List lets a client page forward with the last seq it saw. FaultBook
 * keeps rules in insertion order: connection-level checks go through Refusing and Holding,
 * per-request checks through Take, and counted rules disappear once spent.
 */
#include "Journal.h"

#include <chrono>

#include "dunmerelib/fileid/HexDigits.h"

namespace Lab
{
std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Two lowercase hex digits per byte, so a 3-byte input gives a 6-character string.
std::string ToHex(const std::string& bytes)
{
    std::string out(bytes.size() * 2, '\0');
    Dunmere::WriteLowerHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &out[0]);
    return out;
}

// On an odd length, or on a digit HexDigitValue rejects with a negative value, returns false with
// bytes holding only the pairs decoded so far; "0aff" gives the two bytes 10 and 255.
bool FromHex(const std::string& hex, std::string& bytes)
{
    if (hex.size() % 2 != 0)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2)
    {
        const int high = Dunmere::HexDigitValue(hex[i]);
        const int low = Dunmere::HexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

void Journal::Add(JournalEntry entry)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Numbering under the lock keeps seq strictly rising in the order entries are stored.
    entry.seq = m_next++;
    // A time set by the caller is kept; only 0 is replaced by the current clock.
    if (entry.timeMs == 0)
        entry.timeMs = NowMs();
    m_entries.push_back(std::move(entry));
    while (m_entries.size() > m_keep) m_entries.pop_front();
}

std::vector<JournalEntry> Journal::List(const std::string& server, std::uint64_t since) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<JournalEntry> out;
    for (const JournalEntry& entry : m_entries)
    {
        // seq starts at 1, so since 0 returns every kept entry.
        if (entry.seq > since && (server.empty() || entry.server == server))
            out.push_back(entry);
    }
    return out;
}

void Journal::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // m_next is not reset, so sequence numbers are never reused and a since cursor stays valid
    // after a clear.
    m_entries.clear();
}

void FaultBook::Add(const FaultRule& rule)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_rules.push_back(rule);
}

void FaultBook::Clear(const std::string& server)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (server.empty())
    {
        m_rules.clear();
        return;
    }
    std::vector<FaultRule> kept;
    for (const FaultRule& rule : m_rules)
    {
        if (rule.server != server)
            kept.push_back(rule);
    }
    m_rules.swap(kept);
}

std::vector<FaultRule> FaultBook::List() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_rules;
}

std::optional<FaultRule> FaultBook::Take(const std::string& server, const std::string& key)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_rules.begin(); it != m_rules.end(); ++it)
    {
        if (it->server != server || it->action == "refuse" || it->action == "hold" ||
            (it->match != "*" && it->match != key))
            continue;
        FaultRule taken = *it;
        // The returned copy carries the count before this decrement; a count of 0 or below is
        // never decremented, so such a rule keeps firing.
        if (it->count > 0 && --it->count == 0)
            m_rules.erase(it);
        return taken;
    }
    return std::nullopt;
}

bool FaultBook::Holding(const std::string& server) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const FaultRule& rule : m_rules)
        if (rule.server == server && rule.action == "hold")
            return true;
    return false;
}

bool FaultBook::Holding(const std::string& server, const std::string& key) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const FaultRule& rule : m_rules)
        if (rule.server == server && rule.action == "hold" && (rule.match == "*" || rule.match == key))
            return true;
    return false;
}

bool FaultBook::Refusing(const std::string& server)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_rules.begin(); it != m_rules.end(); ++it)
    {
        if (it->server == server && it->action == "refuse")
        {
            if (it->count > 0 && --it->count == 0)
                m_rules.erase(it);
            return true;
        }
    }
    return false;
}
}  // namespace Lab
