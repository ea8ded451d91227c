#pragma once
// The client-side life cycle shared by the plain and the TLS client: the I/O
// service, its thread and work guard, and Start/Stop around one socket object.
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "brannic/log/TraceLog.h"
#include "brannic/log/NamedLog.h"
#include "brannic/net/IoThreads.h"

namespace ORLUTIL
{
namespace Net
{
template <class Socket, class Policy>
class CFramedClientCore
{
public:
    explicit CFramedClientCore(Policy policy)
        : m_io(std::make_shared<boost::asio::io_context>()),
          m_socket(std::make_shared<Socket>(*m_io, std::move(policy)))
    {
    }

    CFramedClientCore(const CFramedClientCore&) = delete;
    CFramedClientCore& operator=(const CFramedClientCore&) = delete;

    ~CFramedClientCore()
    {
        Stop();
        m_socket.reset();
        std::lock_guard<std::mutex> lock(m_lifeLock);
        // Dropped from inside a router call: the thread cannot wait for itself.
        // The run keeps the I/O service alive and ends once the current call returns.
        if (m_run && !m_run->OnThisThread())
            m_run->Wait();
        m_run.reset();
        m_work.reset();
        m_io.reset();
    }

    Socket& GetSocket() { return *m_socket; }

    // Binding touches the socket, which belongs to the I/O thread once it runs.
    bool Create(unsigned short port)
    {
        auto socket = m_socket;
        RunOnIoThread([socket, port] { socket->Bind(port); });
        return true;
    }

    bool Start()
    {
        std::lock_guard<std::mutex> lock(m_lifeLock);
        if (m_run || m_stopped)
            return true;
        m_work.reset(new WorkGuard(boost::asio::make_work_guard(*m_io)));
        std::shared_ptr<boost::asio::io_context> io = m_io;
        m_run = CIoThreads::Run([io] { RunIoService(*io); });
        return true;
    }

    void Stop()
    {
        std::unique_lock<std::mutex> lock(m_lifeLock);
        if (m_stopped)
            return;
        m_stopped = true;
        // At once, from whatever thread: no router call begins after this.
        m_socket->MarkStopped();
        try
        {
            std::shared_ptr<Socket> socket = m_socket;
            if (!m_run)
            {
                // No I/O thread ever ran: nothing else touches the socket.
                socket->CloseForStop();
                m_io->stop();
                return;
            }
            // The close runs where every socket operation runs; stopping the
            // service right after it keeps the aborted operations from reporting.
            boost::asio::io_context* io = m_io.get();
            boost::asio::post(*m_io,
                              [socket, io]
                              {
                                  socket->CloseForStop();
                                  io->stop();
                              });
            m_work.reset();
        }
        catch (...)
        {
            BRANNIC_NAMED_LOG(Trace::TraceConsoleChannel(), 4, Policy::kImplSourceFile,
                              std::string(Policy::kImplClassName) + "::Stop", "TCP boost io stop exception");
        }
        if (m_run->OnThisThread())
            return;
        std::shared_ptr<CIoRun> run = m_run;
        lock.unlock();
        run->Wait();
    }

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    static void RunIoService(boost::asio::io_context& io)
    {
        // Router exceptions are caught where the router is called; anything else
        // that escapes a handler is logged and the service keeps running, so the
        // connection never goes silent behind its owner's back.
        for (;;)
        {
            try
            {
                io.run();
                return;
            }
            catch (const std::exception& e)
            {
                BRANNIC_NAMED_LOG(Trace::TraceConsoleChannel(), 4, Policy::kImplSourceFile,
                                  std::string(Policy::kImplClassName) + "::Run", "I/O thread exception: %s",
                                  e.what());
            }
            catch (...)
            {
                BRANNIC_NAMED_LOG(Trace::TraceConsoleChannel(), 4, Policy::kImplSourceFile,
                                  std::string(Policy::kImplClassName) + "::Run", "I/O thread exception");
            }
        }
    }

    template <class Fn>
    void RunOnIoThread(Fn fn)
    {
        std::unique_lock<std::mutex> lock(m_lifeLock);
        const bool running = m_run && !m_stopped && !m_run->OnThisThread();
        if (!running)
        {
            fn();
            return;
        }
        auto task = std::make_shared<std::packaged_task<void()>>(std::move(fn));
        std::future<void> done = task->get_future();
        boost::asio::post(*m_io, [task] { (*task)(); });
        lock.unlock();
        done.get();
    }

    std::mutex m_lifeLock;
    std::shared_ptr<boost::asio::io_context> m_io;
    std::unique_ptr<WorkGuard> m_work;
    std::shared_ptr<Socket> m_socket;
    std::shared_ptr<CIoRun> m_run;  // the I/O service's run on a pooled thread, once started
    bool m_stopped = false;
};
}  // namespace Net
}  // namespace ORLUTIL
