#pragma once
// The broadcaster signed in and live in the own channel at the service lab,
// with the program's own managers, connections, processors and event hub; the
// streaming engine is the recording one. One session for the whole program.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

#include "ChatLabSession.h"
#include "res/ResTestSupport.h"
#include "support/WindowTestKit.h"

namespace chattest
{
class ChatLabTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;

    // Quiet audience of `viewers`: only what a test asks for happens.
    static void QuietAudience(int viewers);
    // The request messages of `command` the client sent to the channel server
    // since the journal was cleared, as the lab decoded them.
    static std::vector<rapidjson::Document> ChannelFrames(int command);

public:
    // The session is up (set once by the first suite).
    static bool s_live;
};
}  // namespace chattest
