#pragma once
// Value types that describe the sender, the file and the outcome of a transfer.
#include <cstdint>
#include <string>

#include "dunmerelib/dunmere_export.h"

namespace Dunmere
{
// The sender record that every request to the file store carries. Each text
// holds at most kMaxText characters plus its terminator: a longer value is
// refused when the record is built (the record is then empty and invalid),
// so a copy can never lose its terminator.
class DUNMERE_API UserInfo
{
public:
    static constexpr unsigned kTextCapacity = 1024;
    static constexpr unsigned kMaxText = kTextCapacity - 1;

    UserInfo();
    // A null text counts as empty. Any text longer than kMaxText leaves the
    // whole record empty, with sender 0, which every creator refuses.
    UserInfo(std::uint64_t sender, const char* token, const char* app, std::uint32_t os, const char* version,
             const char* model);

    // False for an empty or refused record (sender 0).
    bool IsValid() const;

    std::uint64_t Sender() const;
    std::uint32_t Os() const;
    std::string Token() const;
    std::string App() const;
    std::string Version() const;
    std::string Model() const;

private:
    std::uint64_t sender;
    char token[kTextCapacity];
    char app[kTextCapacity];
    std::uint32_t os;
    char version[kTextCapacity];
    char model[kTextCapacity];
};

// How the store files the upload; type 7 selects the chunked upload.
struct FileInfo
{
    int from;
    int type;
};

// Filled by the library with the outcome of a transfer.
struct TransferResult
{
    int code;
    char name[1024];  // name the store returned, or the identifier downloaded
    int chunks;       // chunk count of a chunked upload, else 0
};
}  // namespace Dunmere
