#pragma once
// Shared by the resource and list tests: one service lab for the program, a
// scratch home whose cache folder the program uses, and small helpers around
// the lab's control API and the program's log.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "brannic/string/StringHelper.h"
#include "support/LabProcess.h"
#include "support/QtWait.h"
#include "support/TempDir.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/network/AppTaskManager.h"

namespace restest
{
// The lab of this test program (started in main).
corvane::test::LabProcess& Lab();

inline std::string U(const std::wstring& text)
{
    return ORLUTIL::StringHelper::WtoUTF8(text);
}
inline std::wstring W(const std::string& text)
{
    return ORLUTIL::StringHelper::UTF8toW(text);
}

// Requests the lab's server has journaled whose target is `target`.
inline int JournalCount(const std::string& server, const std::string& target)
{
    std::string reply;
    if (Lab().Control("GET", "/control/journal?server=" + server, std::string(), &reply) != 200)
        return -1;
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    if (!doc.IsObject() || !doc.HasMember("entries") || !doc["entries"].IsArray())
        return -1;
    int count = 0;
    for (const auto& entry : doc["entries"].GetArray())
    {
        if (entry.HasMember("target") && entry["target"].IsString() && target == entry["target"].GetString())
            ++count;
    }
    return count;
}

inline void ClearLab()
{
    Lab().Control("DELETE", "/control/journal");
    Lab().Control("DELETE", "/control/faults");
}

// The lab's `server` answers the next request of `path` with status and body.
inline void ReplyOnce(const std::string& server, const std::string& path, int status, const std::string& body)
{
    rapidjson::Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    doc.AddMember("server", rapidjson::Value(server.c_str(), a), a);
    doc.AddMember("action", "reply", a);
    doc.AddMember("match", rapidjson::Value(path.c_str(), a), a);
    doc.AddMember("count", 1, a);
    doc.AddMember("status", status, a);
    doc.AddMember("body", rapidjson::Value(body.c_str(), static_cast<rapidjson::SizeType>(body.size()), a), a);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    Lab().Control("POST", "/control/faults", buffer.GetString());
}
}  // namespace restest
