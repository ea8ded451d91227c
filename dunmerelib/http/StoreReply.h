#pragma once
// Reading the file store's JSON replies. Every function answers a result code.
#include <string>

namespace Dunmere
{
// A name the store hands back becomes part of later addresses and record file
// names, so only plain names pass: 1 to 1023 letters, digits, '.', '_' or '-',
// never "." alone and never "..".
bool IsPlainStoreName(const std::string& name);

// Reply to a status 500: "ErrorCode" "1" -> store error, anything else (or a
// malformed reply) -> bad reply.
int ParseErrorReply(const std::string& body);

// {"FileName": plain name}: 0, else bad reply.
int ParseFileNameReply(const std::string& body, std::string& fileName);

// {"RequestID": text, "FileName": plain name, "FileExist": bool}: 1 when the
// store has the file already, 0 when not, else bad reply.
int ParseQueryReply(const std::string& body, std::string& ticket, std::string& fileName);
}  // namespace Dunmere
