#pragma once
// The home page's windows against the service lab: one lab per test process,
// a scratch home (fresh cache and user folders), the program's task queues and
// a QApplication with the resource pack. Helpers read the lab's journal;
// testsupport::BoxAnswer answers the message boxes the windows open.
#include <rapidjson/document.h>

#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/LabProcess.h"
#include "support/QtWait.h"
#include "support/WindowTestKit.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace hometest
{
corvane::test::LabProcess& Lab();

// Parsed reply of a control GET; a null document when the call failed.
rapidjson::Document ControlJson(const std::string& path);

// Frame entries of the channel server's journal since `since` with that command.
std::vector<std::string> ChannelFrames(int command, int since = 0);
// The journal's last sequence number now (entries that follow are above it).
int JournalMark();

// Registers the processors, hooks the channel manager and the streaming driver
// (the recording engine) and connects the authentication connection; once
// per process. The login manager then asks for the lobby list.
void StartServiceRoad();
// Signs in with a fresh code of that seeded user (nothing when signed in).
void SignIn(int userId);
// The lab's seed file, parsed.
const rapidjson::Document& Seed();

// A PNG picture file of that size under the scratch home; noise when asked
// (PNG cannot shrink it), else a smooth drawing.
std::string WritePicture(const std::string& name, int width, int height, bool noise);
}  // namespace hometest
