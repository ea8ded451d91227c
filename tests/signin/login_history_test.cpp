// The login history is saved on a worker: the GUI thread neither enciphers it
// nor waits for the disk while a sign-in completes. Its own program: signing
// out leaves the login manager (a process-wide object) without automatic
// sign-in.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "ZVLAuthS2CProtocol.pb.h"
#include "brannic/string/StringHelper.h"
#include "src/app/path/PathManager.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace
{
// Every save queued so far has been written.
void WaitForSaves()
{
    std::atomic<bool> done{false};
    AppTaskManager().IPCCall([&] { done = true; });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return done.load(); }));
}

TEST(LoginHistory, WrittenOnAWorkerNotOnTheGuiThread)
{
    static testsupport::TempDir home;
    ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    ManagerNS::CEndpointSet nowhere;  // nothing configured: never dials
    NetNS::CZVPrimaryTcpAction::Instance()->SetEndpoints(&nowhere);
    const std::string path = ORLUTIL::StringHelper::WtoUTF8(PathNS::CPathManager::GetLoginHistoryFile());
    std::remove(path.c_str());
    auto exists = [&path]
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    };

    // The worker is held until the sign-in has returned on this (the GUI) thread.
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    AppTaskManager().IPCCall(
        [&]
        {
            std::unique_lock<std::mutex> hold(lock);
            opened.wait(hold, [&] { return open; });
        });
    ZVLAuth::S2C::TolvaneLoginReply reply;
    reply.set_userid(4242);
    reply.set_accesstoken("at-1");
    ManagerNS::CMyInfoManager::Instance()->OnLogin(reply);
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    login->OnLogin();
    EXPECT_FALSE(exists()) << "written on the GUI thread";
    {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
    }
    opened.notify_all();
    WaitForSaves();
    ASSERT_TRUE(exists());
    // Replaced in one step: what is there reads back whole.
    login->Init();
    ASSERT_TRUE(login->GetSavedLogin());
    EXPECT_EQ(4242, login->GetSavedLogin()->GetUserId());
    EXPECT_TRUE(login->GetSavedLogin()->GetAutoLogin());

    // The saves keep their order: the sign-out's comes last.
    login->Logout();
    WaitForSaves();
    login->Init();
    ASSERT_TRUE(login->GetSavedLogin());
    EXPECT_EQ(4242, login->GetSavedLogin()->GetUserId());
    EXPECT_FALSE(login->GetSavedLogin()->GetAutoLogin());
    NetNS::CZVPrimaryTcpAction::Instance()->Stop();
    NetNS::CZVPrimaryTcpAction::Instance()->SetEndpoints(nullptr);
}
}  // namespace
