/*
 * Runs an HTTP or HTTPS server on a loopback port that plays a file store for tests: /getid maps a
 * file name to a store name, a form post to /upload issues a ticket for a whole file or one chunk,
 * a multipart post to /upload delivers the bytes for a ticket, and GET serves whole files, chunks
 * and thumbnails. All stored files, chunks, tickets, faults and recorded requests sit in maps
 * guarded by the one mutex, and every handler records its request. Faults set per route and chunk
 * index replace or delay the normal reply. An identifier is 64 hex digits: the content's MD5, its
 * size, and its chunk size in KiB. With a folder, whole files are also written to disk and loaded
 * again when the store is built.
 */
#include "filestore/LoopbackFileStore.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "dunmerelib/fileid/HexDigits.h"

namespace corvane
{
namespace test
{
namespace
{
// Only the digit rule is the library's: the store reads the identifier's
// fields itself, so it checks what the library computed.
using Dunmere::HexDigitValue;

const char* const kJson = "application/json";
const char* const kBinary = "application/octet-stream";

// '+' becomes a space and "%XX" becomes one byte only when both digits are valid; otherwise the
// '%' is kept as is. For example "a%2Fb+c" gives "a/b c" and a trailing "%4" stays "%4".
std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '+')
        {
            out += ' ';
        }
        else if (text[i] == '%' && i + 2 < text.size() + 0 && HexDigitValue(text[i + 1]) >= 0 &&
                 HexDigitValue(text[i + 2]) >= 0)
        {
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        }
        else
        {
            out += text[i];
        }
    }
    return out;
}

// Splits the body the way a store would: at every '&', then at the first '='.
std::map<std::string, std::string> ParseForm(const std::string& body)
{
    std::map<std::string, std::string> form;
    std::size_t start = 0;
    while (start <= body.size())
    {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        if (!pair.empty())
        {
            form[PercentDecode(pair.substr(0, eq))] =
                eq == std::string::npos ? "" : PercentDecode(pair.substr(eq + 1));
        }
        start = end + 1;
    }
    return form;
}

// Accepts one to nine decimal digits with no sign, so the largest value, 999999999, still fits an
// int.
bool ParseIndex(const std::string& text, int& index)
{
    if (text.empty() || text.size() > 9)
        return false;
    index = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        index = index * 10 + (c - '0');
    }
    return true;
}

// Size and chunk size an identifier names; false when it is not one.
bool ReadId(const std::string& id, std::uint64_t& size, std::uint64_t& chunkSize)
{
    if (id.size() != 64)
        return false;
    size = 0;
    chunkSize = 0;
    for (std::size_t i = 0; i < 64; ++i)
    {
        const int digit = HexDigitValue(id[i]);
        if (digit < 0)
            return false;
        if (i >= 32 && i < 48)
            size = size * 16 + static_cast<std::uint64_t>(digit);
        if (i >= 48 && i < 56)
            chunkSize = chunkSize * 16 + static_cast<std::uint64_t>(digit);
    }
    chunkSize *= 1024;
    return true;
}

// True only for a well-formed identifier whose size field equals the content length and whose
// first 32 characters equal the lowercase MD5 hex of the content.
bool Matches(const std::string& id, const std::string& content)
{
    std::uint64_t size = 0;
    std::uint64_t chunkSize = 0;
    return ReadId(id, size, chunkSize) && size == content.size() && id.compare(0, 32, Md5HexOf(content)) == 0;
}

// A stored name as a file name that stays in its folder: bytes outside
// [A-Za-z0-9_-] (the dot included, so no name starts with one) become %XX.
std::string FolderName(const std::string& name)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
        {
            out += static_cast<char>(c);
        }
        else
        {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

// Written beside its final name and renamed, so a reader never sees half a file.
void WriteWhole(const std::string& folder, const std::string& name, const std::string& content)
{
    const std::filesystem::path target = std::filesystem::path(folder) / FolderName(name);
    const std::filesystem::path temporary = target.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out)
            return;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
}

// Only '"' and '\\' are escaped; every other byte is copied unchanged between the quotes.
std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}
}  // namespace

// Gives lowercase hex, 32 characters for MD5's 16-byte digest; the length comes from EVP_Digest,
// so a failed digest leaves it 0 and gives an empty string.
std::string Md5HexOf(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i)
    {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

// Each factory sets the kind and only the fields that kind uses; the rest keep their defaults.
Fault Fault::Reply(int status, std::string body)
{
    Fault fault;
    fault.kind = Kind::Reply;
    fault.status = status;
    fault.body = std::move(body);
    return fault;
}

Fault Fault::Drop()
{
    Fault fault;
    fault.kind = Kind::Drop;
    return fault;
}

Fault Fault::Stall(std::chrono::milliseconds holdFor)
{
    Fault fault;
    fault.kind = Kind::Stall;
    fault.holdFor = holdFor;
    return fault;
}

// holdFor is reused here as the pause after each piece, which only __HandleGet and
// __HandleChunkPost act on.
Fault Fault::Throttle(std::size_t pieceBytes, std::chrono::milliseconds pause)
{
    Fault fault;
    fault.kind = Kind::Throttle;
    fault.pieceBytes = pieceBytes;
    fault.holdFor = pause;
    return fault;
}

Fault Fault::Flood(int status, std::uint64_t bytes)
{
    Fault fault;
    fault.kind = Kind::Flood;
    fault.status = status;
    fault.floodBytes = bytes;
    return fault;
}

// The header value is kept in body; __ApplyFault sets the header and lets normal handling go on.
Fault Fault::Header(std::string name, std::string value)
{
    Fault fault;
    fault.kind = Kind::Header;
    fault.headerName = std::move(name);
    fault.body = std::move(value);
    return fault;
}

Fault Fault::Redirect(int status)
{
    Fault fault;
    fault.kind = Kind::Redirect;
    fault.status = status;
    return fault;
}

// A missing field and a field sent empty both give an empty string.
std::string RecordedRequest::Field(const std::string& name) const
{
    const auto found = form.find(name);
    return found == form.end() ? std::string() : found->second;
}

// Gives the first part with that name, or null; the pointer stays valid only while parts is
// unchanged.
const RecordedPart* RecordedRequest::Part(const std::string& name) const
{
    for (const RecordedPart& part : parts)
    {
        if (part.name == name)
            return &part;
    }
    return nullptr;
}

LoopbackFileStore::LoopbackFileStore()
{
    __Start(std::make_unique<httplib::Server>());
}

// secure only changes the scheme in BaseUrl and LocalhostBaseUrl; the certificate and key files go
// straight to the SSL server.
LoopbackFileStore::LoopbackFileStore(const std::string& certFile, const std::string& keyFile) : secure(true)
{
    __Start(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str()));
}

LoopbackFileStore::LoopbackFileStore(int wantedPort, const std::string& keepIn) : folder(keepIn)
{
    // Stored files are loaded before the server starts, so the first request already sees them.
    __LoadFolder();
    __Start(std::make_unique<httplib::Server>(), wantedPort);
}

// Folder errors are swallowed by ec. Each regular file without a dot is read in full, its name
// decoded back, and its verified flag computed with the name itself as identifier, since no
// id-to-name mapping exists yet.
void LoopbackFileStore::__LoadFolder()
{
    if (folder.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    {
        const std::string encoded = entry.path().filename().string();
        if (!entry.is_regular_file() || encoded.find('.') != std::string::npos)
            continue;  // unfinished writes end in ".part"
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = PercentDecode(encoded);
        verified[name] = Matches(name, content);
        files[name] = std::make_shared<const std::string>(content);
    }
}

void LoopbackFileStore::__Start(std::unique_ptr<httplib::Server> created, int wantedPort)
{
    server = std::move(created);
    // A server that failed to set up, for example from unreadable certificate files, makes
    // construction throw.
    if (!server->is_valid())
        throw std::runtime_error("file store: server could not be set up");
    // Requests are handled on eight worker threads, so handlers run concurrently and take lock for
    // shared state.
    server->new_task_queue = [] { return new httplib::ThreadPool(8); };
    // Replies go out as several writes; without this, Nagle plus the client's
    // delayed acknowledgement adds ~40 ms to many requests.
    server->set_tcp_nodelay(true);
    // A chunked transfer makes hundreds of requests per connection; the
    // default of 5 per connection would make it reconnect all the time.
    server->set_keep_alive_max_count(100000);
    server->Post("/getid",
                 [this](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) { __HandleForm(req, res, reader, true); });
    // One path serves both steps of an upload: a multipart body carries file bytes, any other body
    // is the form that asks for a ticket.
    server->Post(
        "/upload",
        [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
        {
            if (req.is_multipart_form_data())
                __HandleChunkPost(req, res, reader);
            else
                __HandleForm(req, res, reader, false);
        });
    // Every GET path goes to __HandleGet, which reads the path from the first capture group.
    server->Get("/(.*)",
                [this](const httplib::Request& req, httplib::Response& res) { __HandleGet(req, res); });

    // A port of zero or less means the listener could not bind, and construction throws.
    port = listener.Start(*server, wantedPort);
    if (port <= 0)
        throw std::runtime_error("file store: cannot bind a loopback port");
}

LoopbackFileStore::~LoopbackFileStore()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // stopped is set under the lock, and both condition variables are woken, so handlers
        // waiting in __Pause or in a chunk-post hold return before the listener stops.
        stopped = true;
    }
    stopping.notify_all();
    arrived.notify_all();
    listener.Stop();
}

std::string LoopbackFileStore::BaseUrl() const
{
    return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/";
}

std::string LoopbackFileStore::LocalhostBaseUrl() const
{
    return std::string(secure ? "https" : "http") + "://localhost:" + std::to_string(port) + "/";
}

void LoopbackFileStore::SetFault(Route route, int chunkIndex, const Fault& fault)
{
    std::lock_guard<std::mutex> guard(lock);
    // Index -1 stands for every chunk index without a fault of its own; a second call with the
    // same route and index replaces the first.
    faults[{route, chunkIndex}] = fault;
}

void LoopbackFileStore::ClearFaults()
{
    std::lock_guard<std::mutex> guard(lock);
    faults.clear();
}

// The mapping is used by /getid replies, by GET lookups and, in reverse, by __IdForName when a
// stored file is checked or assembled.
void LoopbackFileStore::SetNameForId(const std::string& id, const std::string& name)
{
    std::lock_guard<std::mutex> guard(lock);
    idToName[id] = name;
}

void LoopbackFileStore::PutFile(const std::string& id, const std::string& content)
{
    std::lock_guard<std::mutex> guard(lock);
    // Only memory is changed, never the folder; the verified flag is computed with the given key
    // as identifier.
    files[id] = std::make_shared<const std::string>(content);
    verified[id] = Matches(id, content);
}

void LoopbackFileStore::PutThumbnail(const std::string& id, const std::string& content)
{
    std::lock_guard<std::mutex> guard(lock);
    thumbnails[id] = content;
}

void LoopbackFileStore::PutChunk(const std::string& name, int index, const std::string& content)
{
    std::lock_guard<std::mutex> guard(lock);
    // A chunk put here is not assembled until a chunk post for the same name arrives.
    chunks[name][index] = content;
}

bool LoopbackFileStore::HasFile(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(lock);
    return files.count(name) != 0;
}

std::string LoopbackFileStore::File(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = files.find(name);
    return found == files.end() ? std::string() : *found->second;
}

std::string LoopbackFileStore::Thumbnail(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = thumbnails.find(name);
    return found == thumbnails.end() ? std::string() : found->second;
}

bool LoopbackFileStore::Verified(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = verified.find(name);
    return found != verified.end() && found->second;
}

void LoopbackFileStore::HoldChunkPostsUntil(std::size_t count, std::chrono::milliseconds timeout)
{
    std::lock_guard<std::mutex> guard(lock);
    // Each chunk post, once its body is read, waits until count posts are in flight or the timeout
    // passes; with count 3, the first two wait for the third.
    holdUntil = count;
    holdTimeout = timeout;
}

std::size_t LoopbackFileStore::MostChunkPostsInFlight() const
{
    std::lock_guard<std::mutex> guard(lock);
    return mostPostsInFlight;
}

std::size_t LoopbackFileStore::ChunkPostsInFlight() const
{
    std::lock_guard<std::mutex> guard(lock);
    return postsInFlight;
}

std::vector<RecordedRequest> LoopbackFileStore::Requests() const
{
    std::lock_guard<std::mutex> guard(lock);
    return requests;
}

// Paths are stored without the leading slash: "getid", "upload", or the GET path as requested.
std::size_t LoopbackFileStore::Count(const std::string& method, const std::string& path) const
{
    std::lock_guard<std::mutex> guard(lock);
    std::size_t count = 0;
    for (const RecordedRequest& request : requests)
    {
        if (request.method == method && request.path == path)
            ++count;
    }
    return count;
}

void LoopbackFileStore::ClearRequests()
{
    std::lock_guard<std::mutex> guard(lock);
    requests.clear();
}

// The exact chunk index wins over the route's -1 entry; with faults at (Download, -1) and
// (Download, 2), index 2 gets the second and index 5 the first.
Fault LoopbackFileStore::__FaultFor(Route route, int chunkIndex) const
{
    std::lock_guard<std::mutex> guard(lock);
    auto found = faults.find({route, chunkIndex});
    if (found == faults.end())
        found = faults.find({route, -1});
    return found == faults.end() ? Fault() : found->second;
}

void LoopbackFileStore::__Pause(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> guard(lock);
    // The lock is released while waiting, and the wait ends early once the store is stopping.
    stopping.wait_for(guard, duration, [this] { return stopped; });
}

void LoopbackFileStore::__Arrived()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // Counted as each request enters its handler, before its body is read.
        ++arrivals;
    }
    arrived.notify_all();
}

bool LoopbackFileStore::WaitForArrivals(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(lock);
    // True when count arrivals were reached before the timeout.
    return arrived.wait_for(guard, timeout, [&] { return arrivals >= count; });
}

void LoopbackFileStore::__Record(RecordedRequest request)
{
    std::lock_guard<std::mutex> guard(lock);
    requests.push_back(std::move(request));
}

// Returns true when the fault has made the whole reply and normal handling must be skipped, and
// false when normal handling goes on: after a Stall's pause, after a Header is set, for Throttle,
// which the handlers act on, and for a Redirect with no target.
bool LoopbackFileStore::__ApplyFault(const Fault& fault, httplib::Response& res,
                                     const std::string& redirectTo)
{
    switch (fault.kind)
    {
        case Fault::Kind::Reply:
            res.status = fault.status;
            res.set_content(fault.body, kJson);
            return true;
        case Fault::Kind::Drop:
            // Promise a body, send a few bytes of it, then close the connection.
            res.status = 200;
            res.set_content_provider(4096, kJson,
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink)
                                     {
                                         // The body promises 4096 bytes; after six the provider
                                         // returns false, which ends the connection with the body
                                         // short.
                                         if (offset == 0)
                                         {
                                             sink.write("{\"File", 6);
                                             return true;
                                         }
                                         return false;
                                     });
            return true;
        case Fault::Kind::Stall:
            __Pause(fault.holdFor);
            return false;
        case Fault::Kind::Flood:
        {
            // Filler made once per reply and sent over and over.
            auto filler = std::make_shared<std::string>(64 * 1024, ' ');
            res.status = fault.status;
            res.set_content_provider(static_cast<std::size_t>(fault.floodBytes), kJson,
                                     [filler](std::size_t, std::size_t length, httplib::DataSink& sink)
                                     {
                                         // Each call writes at most the 64 KiB of filler, and
                                         // httplib calls again until floodBytes are sent.
                                         return sink.write(filler->data(), std::min(length, filler->size()));
                                     });
            return true;
        }
        case Fault::Kind::Redirect:
            // Only GET passes a target, "/direct/<path>", and a direct request passes none, so a
            // redirect is followed at most once.
            if (redirectTo.empty())
                return false;
            res.set_redirect(redirectTo, fault.status);
            return true;
        case Fault::Kind::Header:
            res.set_header(fault.headerName, fault.body);
            return false;
        case Fault::Kind::Throttle:
        case Fault::Kind::None:
            return false;
    }
    return false;
}

// Linear reverse lookup: the first id in map order naming this file, or the name itself when none
// does.
std::string LoopbackFileStore::__IdForName(const std::string& name) const
{
    for (const auto& entry : idToName)
    {
        if (entry.second == name)
            return entry.first;
    }
    return name;
}

// Called with lock held; the folder copy is written before the memory copy is replaced.
void LoopbackFileStore::__StoreWhole(const std::string& name, std::string content)
{
    verified[name] = Matches(__IdForName(name), content);
    if (!folder.empty())
        WriteWhole(folder, name, content);
    files[name] = std::make_shared<const std::string>(std::move(content));
}

void LoopbackFileStore::__TryAssemble(const std::string& name)
{
    std::uint64_t size = 0;
    std::uint64_t chunkSize = 0;
    if (!ReadId(__IdForName(name), size, chunkSize))
        return;
    // Number of chunks the identifier implies, rounded up: size 2500000 with 1 MiB chunks gives 3.
    // A zero chunk size means one chunk, and a zero size still needs one part.
    const std::uint64_t count = chunkSize == 0 ? 1 : (size + chunkSize - 1) / chunkSize;
    const std::map<int, std::string>& parts = chunks[name];
    // Only the number of stored parts is compared; they are joined in index order, and the parts
    // stay in chunks after assembly.
    if (parts.size() != (count == 0 ? 1 : count))
        return;
    // Sized up front and moved in: a large file is copied once, not once per
    // doubling of the string plus once more into the map.
    std::string whole;
    whole.reserve(static_cast<std::size_t>(size));
    for (const auto& part : parts) whole += part.second;
    __StoreWhole(name, std::move(whole));
}

void LoopbackFileStore::__HandleForm(const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader, bool getId)
{
    __Arrived();
    RecordedRequest record;
    record.method = "POST";
    record.path = getId ? "getid" : "upload";
    record.contentType = req.get_header_value("Content-Type");
    if (!reader(
            [&](const char* data, std::size_t length)
            {
                record.body.append(data, length);
                return true;
            }))
    {
        res.status = 400;
        record.status = 400;
        __Record(std::move(record));
        return;
    }
    // The whole body is held before any reply, so a read failure above leaves nothing but a
    // recorded 400.
    record.form = ParseForm(record.body);

    int index = -1;
    // A query counts as a chunk query only when its "suffix" field parses as an index.
    const bool chunked =
        !getId && record.form.count("suffix") != 0 && ParseIndex(record.form["suffix"], index);
    const Fault fault = __FaultFor(getId ? Route::GetId : Route::Query, index);
    if (!__ApplyFault(fault, res, std::string()))
    {
        std::lock_guard<std::mutex> guard(lock);
        const std::string name = record.form["filename"];
        if (getId)
        {
            // An unknown file name is answered with itself as store name and remembered as mapping
            // to itself.
            const auto mapped = idToName.find(name);
            const std::string storeName = mapped == idToName.end() ? name : mapped->second;
            idToName[name] = storeName;
            res.set_content("{\"FileName\":" + JsonText(storeName) + "}", kJson);
        }
        else
        {
            // Tickets run "req0", "req1", and so on; each keeps the file name, the chunk index or
            // -1 for a whole file, and the "tn" field that names the thumbnail part.
            const std::string ticket = "req" + std::to_string(nextTicket++);
            tickets[ticket] = Ticket{name, chunked ? index : -1, record.Field("tn")};
            // FileExist reports whether that chunk, or that whole file, is already stored; a
            // chunk's store name is "<name>.<index>".
            const bool exists = chunked ? chunks[name].count(index) != 0 : files.count(name) != 0;
            const std::string storeName = chunked ? name + "." + std::to_string(index) : name;
            res.set_content("{\"RequestID\":" + JsonText(ticket) + ",\"FileName\":" + JsonText(storeName) +
                                ",\"FileExist\":" + (exists ? "true" : "false") + "}",
                            kJson);
        }
    }
    // A status of -1 means the handler never set one, which is recorded as 200.
    record.status = res.status == -1 ? 200 : res.status;
    __Record(std::move(record));
}

void LoopbackFileStore::__HandleChunkPost(const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader)
{
    __Arrived();
    RecordedRequest record;
    record.method = "POST";
    record.path = "upload";
    record.contentType = req.get_header_value("Content-Type");
    // Looked up once with index -1, before the chunk index is known; a Throttle pauses after each
    // piece of body received.
    const Fault throttle = __FaultFor(Route::ChunkPost, -1);
    const bool complete = reader(
        [&](const httplib::MultipartFormData& part)
        {
            record.parts.push_back(RecordedPart{part.name, part.filename, std::string()});
            return true;
        },
        [&](const char* data, std::size_t length)
        {
            if (throttle.kind == Fault::Kind::Throttle)
                __Pause(throttle.holdFor);
            // Bytes arriving before any part header have no part to go to and are dropped.
            if (!record.parts.empty())
                record.parts.back().content.append(data, length);
            return true;
        });
    if (!complete)
    {
        // The client went away mid-body: nothing of it is kept.
        res.status = 400;
        record.status = 400;
        __Record(std::move(record));
        return;
    }

    // Counts this post in flight from after its body is read until the handler returns, records
    // the highest count, and holds the post until holdUntil posts are in flight, the timeout
    // passes, or the store stops. Its notify_all also wakes posts already held so they recheck the
    // count.
    struct InFlight
    {
        LoopbackFileStore& store;
        explicit InFlight(LoopbackFileStore& owner) : store(owner)
        {
            std::unique_lock<std::mutex> guard(store.lock);
            ++store.postsInFlight;
            store.mostPostsInFlight = std::max(store.mostPostsInFlight, store.postsInFlight);
            store.arrived.notify_all();
            const std::size_t until = store.holdUntil;
            store.arrived.wait_for(guard, store.holdTimeout,
                                   [&] { return store.stopped || store.postsInFlight >= until; });
        }
        ~InFlight()
        {
            std::lock_guard<std::mutex> guard(store.lock);
            --store.postsInFlight;
        }
    } inFlight(*this);

    int index = -1;
    const RecordedPart* chunkId = record.Part("chunkID");
    // A missing or unreadable chunkID gives -1, so only the route's -1 fault applies.
    if (chunkId == nullptr || !ParseIndex(chunkId->content, index))
        index = -1;
    const Fault fault = __FaultFor(Route::ChunkPost, index);
    if (!__ApplyFault(fault, res, std::string()))
    {
        std::lock_guard<std::mutex> guard(lock);
        const RecordedPart* requestId = record.Part("requestID");
        const RecordedPart* file = record.Part("file");
        const auto ticket = requestId != nullptr ? tickets.find(requestId->content) : tickets.end();
        // Rejected with 500 when the ticket is unknown, the file part is missing, or the chunkID
        // differs from the chunk the ticket was issued for; a whole-file ticket accepts any
        // chunkID.
        if (ticket == tickets.end() || file == nullptr ||
            (ticket->second.chunk >= 0 && ticket->second.chunk != index))
        {
            res.status = 500;
            res.set_content(R"({"ErrorCode":"2","ErrorStr":"unknown request"})", kJson);
        }
        else if (ticket->second.chunk >= 0)
        {
            const std::string name = ticket->second.name;
            // Stored under the ticket's file name, and assembly is tried after every chunk, so the
            // last missing chunk completes the file.
            chunks[name][index] = file->content;
            __TryAssemble(name);
            res.set_content("{\"FileName\":" + JsonText(name + "." + std::to_string(index)) + "}", kJson);
        }
        else
        {
            const std::string name = ticket->second.name;
            __StoreWhole(name, file->content);
            // The thumbnail is taken from the part the ticket's "tn" field names, or "_tn" when it
            // was empty.
            const std::string tnName =
                ticket->second.thumbnailPart.empty() ? "_tn" : ticket->second.thumbnailPart;
            if (const RecordedPart* thumbnail = record.Part(tnName))
                thumbnails[name] = thumbnail->content;
            res.set_content("{\"FileName\":" + JsonText(name) + "}", kJson);
        }
    }
    record.status = res.status == -1 ? 200 : res.status;
    __Record(std::move(record));
}

void LoopbackFileStore::__HandleGet(const httplib::Request& req, httplib::Response& res)
{
    __Arrived();
    RecordedRequest record;
    record.method = "GET";
    std::string path = req.matches[1];
    record.path = path;
    // Only the first matching prefix is removed, and "direct/" is checked after it:
    // "download/direct/ABC.2" gives id "ABC" and index 2.
    for (const char* alias : {"download/", "avatar/"})
    {
        const std::size_t length = std::char_traits<char>::length(alias);
        if (path.compare(0, length, alias) == 0)
        {
            path = path.substr(length);
            break;
        }
    }
    const bool direct = path.compare(0, 7, "direct/") == 0;
    if (direct)
        path = path.substr(7);

    std::string id = path;
    int index = -1;
    bool thumbnail = false;
    // The "_tn" suffix is checked before any dot, so "ABC.2_tn" asks for the thumbnail of "ABC.2".
    if (path.size() > 3 && path.compare(path.size() - 3, 3, "_tn") == 0)
    {
        thumbnail = true;
        id = path.substr(0, path.size() - 3);
    }
    else if (path.find('.') != std::string::npos)
    {
        const std::size_t dot = path.rfind('.');
        id = path.substr(0, dot);
        // A non-numeric suffix gives index -2: faults are looked up with -1, and neither the
        // whole-file nor the chunk branch serves it, so it is answered 404.
        if (!ParseIndex(path.substr(dot + 1), index))
            index = -2;  // never served
    }

    const Fault fault = __FaultFor(Route::Download, index < 0 ? -1 : index);
    if (!__ApplyFault(fault, res, direct ? std::string() : "/direct/" + path))
    {
        std::string content;
        // A stored file (or a chunk of it) is served from the stored bytes.
        std::shared_ptr<const std::string> whole;
        std::size_t from = 0;
        std::size_t length = 0;
        bool found = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            // The file is looked up by its mapped name, but chunk offsets are read from the
            // requested id, so a chunk is only served when that id is a well-formed identifier.
            const auto mapped = idToName.find(id);
            const std::string name = mapped == idToName.end() ? id : mapped->second;
            if (thumbnail)
            {
                const auto entry = thumbnails.find(name);
                found = entry != thumbnails.end();
                if (found)
                    content = entry->second;
            }
            else if (files.count(name) != 0)
            {
                whole = files[name];
                std::uint64_t size = 0;
                std::uint64_t chunkSize = 0;
                if (index == -1)
                {
                    found = true;
                    length = whole->size();
                }
                else if (index >= 0 && ReadId(id, size, chunkSize))
                {
                    // With 262144-byte chunks, index 2 starts at 524288; a 600000-byte file gives
                    // that chunk 75712 bytes, and index 3 starts past the end and is not found.
                    // With chunk size 0 only index 0 is served, as the whole file.
                    const std::uint64_t step = chunkSize == 0 ? whole->size() : chunkSize;
                    const std::uint64_t offset = static_cast<std::uint64_t>(index) * step;
                    // The one exception to the offset check lets index 0 of an empty file be
                    // served as an empty reply.
                    found = offset < whole->size() || (offset == 0 && whole->empty());
                    if (found)
                    {
                        from = static_cast<std::size_t>(offset);
                        length = static_cast<std::size_t>(std::min<std::uint64_t>(step, whole->size() - offset));
                    }
                }
            }
            if (found && whole)
            {
                // A throttled reply copies its slice under the lock; otherwise the shared pointer
                // keeps the stored bytes alive while they are sent, even if the file is replaced
                // meanwhile.
                if (fault.kind == Fault::Kind::Throttle)
                {
                    content = whole->substr(from, length);
                    whole.reset();
                }
            }
        }
        if (!found)
        {
            res.status = 404;
            res.set_content(R"({"ErrorCode":"3","ErrorStr":"not found"})", kJson);
        }
        else if (fault.kind == Fault::Kind::Throttle)
        {
            // A piece size of zero becomes 1024; each provider call writes one piece and then
            // pauses, and httplib calls again with the offset moved on by what was written.
            const std::size_t piece = fault.pieceBytes == 0 ? 1024 : fault.pieceBytes;
            const std::chrono::milliseconds pause = fault.holdFor;
            auto shared = std::make_shared<std::string>(std::move(content));
            res.set_content_provider(
                shared->size(), kBinary,
                [this, shared, piece, pause](std::size_t offset, std::size_t length, httplib::DataSink& sink)
                {
                    const std::size_t n = length < piece ? length : piece;
                    sink.write(shared->data() + offset, n);
                    __Pause(pause);
                    return true;
                });
        }
        else if (whole)
        {
            // Sends straight from the shared stored bytes, starting at the chunk's offset, without
            // copying them.
            res.set_content_provider(length, kBinary,
                                     [whole, from](std::size_t offset, std::size_t size, httplib::DataSink& sink)
                                     { return sink.write(whole->data() + from + offset, size); });
        }
        else
        {
            res.set_content(content, kBinary);
        }
    }
    record.status = res.status == -1 ? 200 : res.status;
    __Record(std::move(record));
}
}  // namespace test
}  // namespace corvane
