/*
 * Builds and reads the user description, whose four texts live in fixed arrays of kTextCapacity
 * characters. The constructor measures all four texts before copying any. A user is therefore
 * either filled completely or left as the default with sender 0, which IsValid reports as invalid.
 * Readers stop at the first zero or at the array's capacity.
 */
#include <cstring>

#include "dunmerelib/Types.h"

namespace Dunmere
{
namespace
{
// Length of a text of at most kMaxText characters, or -1 when it is longer.
long TextLength(const char* text)
{
    if (text == nullptr)
    {
        // A null text counts as empty.
        return 0;
    }
    // strnlen never looks past kTextCapacity characters, so a text without a zero is never read
    // beyond that many.
    const std::size_t length = ::strnlen(text, UserInfo::kTextCapacity);
    return length > UserInfo::kMaxText ? -1 : static_cast<long>(length);
}

void CopyText(char (&target)[UserInfo::kTextCapacity], const char* text, long length)
{
    if (length > 0)
    {
        std::memcpy(target, text, static_cast<std::size_t>(length));
    }
    // Only called with a length TextLength accepted, from 0 up to kMaxText; length 0 writes just
    // the terminator.
    target[length] = '\0';
}

std::string ReadText(const char (&text)[UserInfo::kTextCapacity])
{
    return std::string(text, ::strnlen(text, UserInfo::kTextCapacity));
}
}  // namespace

UserInfo::UserInfo() : sender(0), token{}, app{}, os(0), version{}, model{} {}

UserInfo::UserInfo(std::uint64_t senderId, const char* tokenText, const char* appText, std::uint32_t osCode,
                   const char* versionText, const char* modelText)
    : UserInfo()
{
    const long tokenLength = TextLength(tokenText);
    const long appLength = TextLength(appText);
    const long versionLength = TextLength(versionText);
    const long modelLength = TextLength(modelText);
    if (tokenLength < 0 || appLength < 0 || versionLength < 0 || modelLength < 0)
    {
        return;  // refused: stays empty, and sender 0 makes every creator refuse it
    }
    sender = senderId;
    os = osCode;
    CopyText(token, tokenText, tokenLength);
    CopyText(app, appText, appLength);
    CopyText(version, versionText, versionLength);
    CopyText(model, modelText, modelLength);
}

bool UserInfo::IsValid() const
{
    return sender != 0;
}
std::uint64_t UserInfo::Sender() const
{
    return sender;
}
std::uint32_t UserInfo::Os() const
{
    return os;
}
std::string UserInfo::Token() const
{
    return ReadText(token);
}
std::string UserInfo::App() const
{
    return ReadText(app);
}
std::string UserInfo::Version() const
{
    return ReadText(version);
}
std::string UserInfo::Model() const
{
    return ReadText(model);
}
}  // namespace Dunmere
