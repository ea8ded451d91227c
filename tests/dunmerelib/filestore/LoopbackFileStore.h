#pragma once
// A real file store on loopback for the file-transfer tests.
//
// It speaks the store's protocol over HTTP or HTTPS (cpp-httplib, a pool of 8
// worker threads): POST "getid" and the form POST "upload" answer JSON; the
// multipart POST "upload" takes a whole file or one chunk; GET of an
// identifier, of identifier + "_tn" and of identifier + "." + chunk index
// serve what was stored. Uploaded files are assembled (chunks in index order)
// and checked against their identifier's MD5 and size. Every request is
// recorded, and fault switches make any route answer something else, drop
// the connection, stall, send slowly or redirect.
//
//   corvane::test::LoopbackFileStore store;        // starts listening at once
//   connection = Connection::Create(user, store.BaseUrl(), ...);
//   store.SetFault(Route::ChunkPost, 2, Fault::Reply(500, R"({"ErrorCode":"1","ErrorStr":"x"})"));
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/HttplibServerThread.h"

namespace httplib
{
class Server;
class Request;
class Response;
class ContentReader;
}  // namespace httplib

namespace corvane
{
namespace test
{
enum class Route
{
    GetId,      // POST getid
    Query,      // form POST upload
    ChunkPost,  // multipart POST upload
    Download,   // GET of a file, thumbnail or chunk
};

struct Fault
{
    enum class Kind
    {
        None,
        Reply,     // answer status and body instead
        Drop,      // send the headers and part of the body, then close
        Stall,     // wait (up to holdFor, or until the store stops) before answering
        Throttle,  // read the request / send the reply in small slow pieces
        Redirect,  // GET only: answer status with a Location to the same file
    };
    Kind kind = Kind::None;
    int status = 0;
    std::string body;
    std::chrono::milliseconds holdFor{0};
    std::size_t pieceBytes = 0;

    static Fault Reply(int status, std::string body);
    static Fault Drop();
    static Fault Stall(std::chrono::milliseconds holdFor);
    static Fault Throttle(std::size_t pieceBytes, std::chrono::milliseconds pause);
    static Fault Redirect(int status);
};

struct RecordedPart
{
    std::string name;
    std::string filename;
    std::string content;
};

struct RecordedRequest
{
    std::string method;
    std::string path;  // without the leading "/"
    std::string contentType;
    std::string body;                         // raw body of a form POST
    std::map<std::string, std::string> form;  // decoded form fields
    std::vector<RecordedPart> parts;          // multipart parts, in order
    int status = 0;                           // status the store answered

    std::string Field(const std::string& name) const;
    const RecordedPart* Part(const std::string& name) const;
};

class LoopbackFileStore
{
public:
    LoopbackFileStore();                                                         // plain HTTP
    LoopbackFileStore(const std::string& certFile, const std::string& keyFile);  // HTTPS
    ~LoopbackFileStore();
    LoopbackFileStore(const LoopbackFileStore&) = delete;
    LoopbackFileStore& operator=(const LoopbackFileStore&) = delete;

    // "http://127.0.0.1:<port>/" (or https), ending with "/".
    std::string BaseUrl() const;
    // The same with host "localhost" (for certificate name checks).
    std::string LocalhostBaseUrl() const;
    int Port() const { return port; }

    // Faults: for one chunk index (chunk post: "chunkID"; query: "suffix";
    // download: the ".n" chunk) or for every request of the route with -1.
    void SetFault(Route route, int chunkIndex, const Fault& fault);
    void ClearFaults();
    // The name "getid" answers for an identifier (default: the identifier).
    void SetNameForId(const std::string& id, const std::string& name);

    // Content served for GET <id>, <id>_tn and <id>.<n>.
    void PutFile(const std::string& id, const std::string& content);
    void PutThumbnail(const std::string& id, const std::string& content);
    // Marks a chunk as present, so its query answers "FileExist" true.
    void PutChunk(const std::string& name, int index, const std::string& content);

    bool HasFile(const std::string& name) const;
    std::string File(const std::string& name) const;
    std::string Thumbnail(const std::string& name) const;
    // True when the file stored under name matched its identifier's MD5 and size.
    bool Verified(const std::string& name) const;

    // Waits (bounded) until at least count requests have reached a handler,
    // counting those still being answered.
    bool WaitForArrivals(std::size_t count, std::chrono::milliseconds timeout) const;

    // Chunk posts, once their body is in, wait until count of them are being
    // answered at once (or timeout passed), so a test can see real parallel
    // requests. 0 turns the hold off.
    void HoldChunkPostsUntil(std::size_t count, std::chrono::milliseconds timeout);
    // The most chunk posts that were being answered at the same time.
    std::size_t MostChunkPostsInFlight() const;
    // Chunk posts whose body is in and that are being answered now.
    std::size_t ChunkPostsInFlight() const;

    std::vector<RecordedRequest> Requests() const;
    std::size_t Count(const std::string& method, const std::string& path) const;
    void ClearRequests();

private:
    struct Ticket
    {
        std::string name;
        int chunk;  // -1: whole file
        std::string thumbnailPart;
    };

    void __Start(std::unique_ptr<httplib::Server> server);
    void __HandleForm(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader, bool getId);
    void __HandleChunkPost(const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader);
    void __HandleGet(const httplib::Request& req, httplib::Response& res);
    bool __ApplyFault(const Fault& fault, httplib::Response& res, const std::string& redirectTo);
    Fault __FaultFor(Route route, int chunkIndex) const;
    void __Pause(std::chrono::milliseconds duration);
    void __Record(RecordedRequest request);
    void __Arrived();
    void __StoreWhole(const std::string& name, std::string content);
    void __TryAssemble(const std::string& name);
    std::string __IdForName(const std::string& name) const;

    std::unique_ptr<httplib::Server> server;
    testsupport::HttplibServerThread<httplib::Server> listener;  // stopped before server goes
    int port = 0;
    bool secure = false;

    mutable std::mutex lock;
    std::condition_variable stopping;
    mutable std::condition_variable arrived;
    std::size_t arrivals = 0;
    std::size_t holdUntil = 0;
    std::chrono::milliseconds holdTimeout{0};
    std::size_t postsInFlight = 0;
    std::size_t mostPostsInFlight = 0;
    bool stopped = false;
    std::map<std::pair<Route, int>, Fault> faults;
    std::map<std::string, std::string> idToName;
    std::map<std::string, Ticket> tickets;
    std::uint64_t nextTicket = 1;
    std::map<std::string, std::string> files;       // name -> content
    std::map<std::string, std::string> thumbnails;  // name -> content
    std::map<std::string, std::map<int, std::string>> chunks;
    std::map<std::string, bool> verified;
    std::vector<RecordedRequest> requests;
};

// MD5 of data as 32 lower-case hex digits (OpenSSL).
std::string Md5HexOf(const std::string& data);
}  // namespace test
}  // namespace corvane
