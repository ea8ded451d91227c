/*
 * Checks or builds JSON text in one bounded pass. Read refuses text over kMaxJsonBytes before
 * parsing. It then runs the reader iteratively through CDepthGuard, which forwards each event to
 * the real handler and counts how deeply arrays and objects are open. When a start event would
 * pass kMaxJsonDepth, the guard returns false, which halts the reader, and its flag lets Read
 * report TooDeep rather than the parse error that results. CheckJson drives a handler that keeps
 * nothing, while ParseBoundedJson lets the document itself be the handler.
 */
#include "boundedjson/BoundedJson.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace DataNS
{
namespace
{
// Forwards every event to `next` and stops the reader when arrays and objects
// nest deeper than the bound.
template <class Next>
class CDepthGuard
{
public:
    explicit CDepthGuard(Next& next) : m_next(next) {}

    bool TooDeep() const { return m_tooDeep; }

    bool Null() { return m_next.Null(); }
    bool Bool(bool b) { return m_next.Bool(b); }
    bool Int(int i) { return m_next.Int(i); }
    bool Uint(unsigned u) { return m_next.Uint(u); }
    bool Int64(int64_t i) { return m_next.Int64(i); }
    bool Uint64(uint64_t u) { return m_next.Uint64(u); }
    bool Double(double d) { return m_next.Double(d); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy)
    {
        return m_next.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) { return m_next.String(text, length, copy); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return m_next.Key(text, length, copy); }
    bool StartObject() { return __Enter() && m_next.StartObject(); }
    bool EndObject(rapidjson::SizeType members)
    {
        --m_depth;
        return m_next.EndObject(members);
    }
    bool StartArray() { return __Enter() && m_next.StartArray(); }
    bool EndArray(rapidjson::SizeType elements)
    {
        --m_depth;
        return m_next.EndArray(elements);
    }

private:
    bool __Enter()
    {
        // The depth counts arrays and objects still open. With the bound of 64, the 64th nested
        // opening gives depth 64 and passes, while the 65th gives 65 and is refused. On refusal
        // the count stays raised, but the reader stops there, so no end event ever lowers it.
        if (++m_depth <= kMaxJsonDepth)
            return true;
        m_tooDeep = true;
        return false;
    }

    Next& m_next;
    unsigned m_depth = 0;
    bool m_tooDeep = false;
};

// One iterative pass of the reader over `text` into `handler`.
template <unsigned Flags, class Handler>
JsonVerdict Read(std::string_view text, Handler& handler)
{
    if (text.size() > kMaxJsonBytes)
        return JsonVerdict::TooLarge;
    CDepthGuard<Handler> guard(handler);
    rapidjson::MemoryStream memory(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(memory);
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<Flags | rapidjson::kParseIterativeFlag>(input, guard);
    // Checked before the parse result, since a handler returning false makes the reader end with a
    // termination error that would otherwise be reported as Malformed.
    if (guard.TooDeep())
        return JsonVerdict::TooDeep;
    return result.IsError() ? JsonVerdict::Malformed : JsonVerdict::Ok;
}
}  // namespace

JsonVerdict CheckJson(std::string_view text)
{
    rapidjson::BaseReaderHandler<> nothing;
    return Read<rapidjson::kParseNumbersAsStringsFlag>(text, nothing);
}

JsonVerdict ParseBoundedJson(std::string_view text, rapidjson::Document& document)
{
    JsonVerdict verdict = JsonVerdict::Malformed;
    auto generate = [&](rapidjson::Document& handler)
    {
        verdict = Read<rapidjson::kParseDefaultFlags>(text, handler);
        return verdict == JsonVerdict::Ok;
    };
    document.Populate(generate);
    // Resets whatever the document held before, so a caller never sees a value when the verdict is
    // not Ok.
    if (verdict != JsonVerdict::Ok)
        document.SetNull();
    return verdict;
}
}  // namespace DataNS
