#pragma once
// Helpers of the lab's test programs: JSON, HTTP clients that trust the lab CA,
// and sign-in over the raw frame client.
#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include <cctype>
#include <csignal>
#include <fstream>
#include <vector>
#include <memory>
#include <string>

#include "RawFrameClient.h"
#include "ZVLAuthC2SProtocol.pb.h"
#include "ZVLAuthS2CProtocol.pb.h"
#include "support/LabProcess.h"

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline rapidjson::Document Json(const std::string& text)
{
    rapidjson::Document document;
    document.Parse(text.c_str());
    return document;
}

inline std::unique_ptr<httplib::Client> Http(const std::string& base, const std::string& caFile)
{
    auto client = std::make_unique<httplib::Client>(base);
    client->set_connection_timeout(std::chrono::seconds(10));
    client->set_read_timeout(std::chrono::seconds(30));
    if (!caFile.empty())
    {
        client->set_ca_cert_path(caFile.c_str());
        client->enable_server_certificate_verification(true);
    }
    return client;
}

inline std::string UrlEncode(const std::string& text)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text)
    {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += std::string("%") + kDigits[c >> 4] + kDigits[c & 15];
    }
    return out;
}

inline ZVLAuth::S2C::TolvaneLoginReply Login(RawFrameClient& client, const std::string& code, const std::string& token)
{
    ZVLAuth::C2S::TolvaneLoginInfo request;
    if (!code.empty())
        request.set_code(code);
    else
        request.set_accesstoken(token);
    request.set_appid("74442");
    request.set_redirecturl("qel10088://");
    request.set_clienttype(11);
    request.set_softwareversion(200);
    request.set_machineid("jaukn-unzuvtm-tr");
    ZVLAuth::S2C::TolvaneLoginReply reply;
    EXPECT_TRUE(client.Send(9, request));
    EXPECT_TRUE(client.ReceiveAs(9, reply));
    return reply;
}

inline ZVLAuth::S2C::ChannelsReply Channels(RawFrameClient& client, int type)
{
    ZVLAuth::C2S::ChannelsRequest request;
    request.set_type(type);
    request.set_cursor(0);
    request.set_region("TH");
    request.set_clienttype(11);
    request.set_version(200);
    ZVLAuth::S2C::ChannelsReply reply;
    EXPECT_TRUE(client.Send(31, request));
    EXPECT_TRUE(client.ReceiveAs(31, reply));
    return reply;
}

// A session of a seeded user, signed in through the control API's code.
struct Session
{
    RawFrameClient client;
    ZVLAuth::S2C::TolvaneLoginReply login;
};

inline std::unique_ptr<Session> SignIn(const corvane::test::LabProcess& lab, int userId)
{
    auto session = std::make_unique<Session>();
    EXPECT_TRUE(session->client.Connect(lab.AuthPort(), lab.CaFile()));
    session->login = Login(session->client, lab.SignInCode(userId), std::string());
    EXPECT_EQ(session->login.userid(), userId);
    return session;
}

// One lab per test program, started before the first test with extra
// command-line arguments, stopped after the last.
class LabEnvironment : public ::testing::Environment
{
public:
    explicit LabEnvironment(std::vector<std::string> args = {}) : m_args(std::move(args)) {}
    void SetUp() override
    {
        // A connection the lab drops must fail the next write, not end the test.
        signal(SIGPIPE, SIG_IGN);
        corvane::test::LabProcess::Options options;
        options.extraArgs = m_args;
        Slot() = new corvane::test::LabProcess(options);
    }
    void TearDown() override
    {
        // A clean stop: in sanitizer builds a finding in the lab makes this fail.
        const int code = Slot()->Stop();
        EXPECT_EQ(code, 0) << ReadFile(Slot()->StateFolder() + "/lab.log");
        delete Slot();
        Slot() = nullptr;
    }
    static corvane::test::LabProcess*& Slot()
    {
        static corvane::test::LabProcess* lab = nullptr;
        return lab;
    }

private:
    std::vector<std::string> m_args;
};

inline corvane::test::LabProcess& TheLab() { return *LabEnvironment::Slot(); }
