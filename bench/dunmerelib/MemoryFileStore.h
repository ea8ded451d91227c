#pragma once
// The file store's download side reduced to what a transfer benchmark needs,
// answering as fast as loopback can carry: files live in memory (shared, never
// copied), every connection has its own thread and stays open (keep-alive),
// and a reply is its header and the stored bytes in one writev, straight from
// the stored string. GET of an identifier serves the whole file (a "Range:
// bytes=a-b" header serves part of it), GET of identifier + "." + n its chunk
// n. The lab's store records requests, checks uploads and switches faults on
// every request, which costs more than the transfers it is compared with.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace benchsupport
{
class MemoryFileStore
{
public:
    MemoryFileStore();  // listens on a free loopback port at once
    ~MemoryFileStore();
    MemoryFileStore(const MemoryFileStore&) = delete;
    MemoryFileStore& operator=(const MemoryFileStore&) = delete;

    // "http://127.0.0.1:<port>/"
    std::string BaseUrl() const;
    void PutFile(const std::string& id, std::shared_ptr<const std::string> content);

private:
    void __Accept();
    void __Serve(int socket);
    // The status line and headers for path, and the part of the file they
    // announce (file holds it); false when the file is not here.
    bool __Reply(const std::string& path, const std::string& range, std::string& head,
                 std::shared_ptr<const std::string>& file, const char*& body, std::size_t& length);

    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread accepting;

    std::mutex lock;
    std::map<std::string, std::shared_ptr<const std::string>> files;
    std::vector<int> open;  // connections being served, shut down when the store stops
    std::vector<std::thread> serving;
};
}  // namespace benchsupport
