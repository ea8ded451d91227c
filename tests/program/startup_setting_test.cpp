/*
 * Drives StartupSetting::Parse with a table of argument lists and checks each getter against the
 * expected flags. It then checks two inputs that come from outside argv: the debug-code
 * environment variable and the endpoints file that supplies the test stream's server. Each table
 * case parses into a fresh setting through Parsed, after the fixture clears the environment
 * variable. The stream test runs its body in a child process because the endpoints table is read
 * once per process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ostream>
#include <string>
#include <vector>

#include "ProgramTestSupport.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/main/StartupSetting.h"

namespace
{
// Flags a case expects after parsing. The defaults are what an argument list with no recognised
// option yields, so each case sets only what it turns on.
struct Expected
{
    bool labTest = false;
    bool debug = false;
    // 6 is the level Parse leaves when no valid -log value is seen.
    int logLevel = 6;
    bool testFlash = false;
    bool english = false;
    bool update = false;
};

struct Case
{
    const char* name;
    std::vector<std::string> args;  // argv[0] included
    Expected expected;
};

// Builds argv from pointers into the strings' own buffers; args is taken by value, so those
// pointers stay valid for the whole Parse call. argc is args.size() and leaves out the trailing
// nullptr. For an empty list argc is 0 and argv holds only nullptr.
StartupSetting Parsed(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    // Ends argv with a null pointer, so argv[argc] is null as in a real program start.
    argv.push_back(nullptr);
    StartupSetting setting;
    setting.Parse(static_cast<int>(args.size()), argv.data());
    return setting;
}

// Lets a table row state only the fields that differ from the defaults, through a captureless
// lambda that converts to this function pointer.
Expected With(void (*change)(Expected&))
{
    Expected e;
    change(e);
    return e;
}

// Test names show the case's name instead of its bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// Used as argv[0]. Options in argv[0] are parsed too, so this must not equal any option.
const char* const kExe = "/opt/corvane/corvane";

// The rows show that -debug always takes the next argument as its code, even when it is another
// option, so "-debug -labtest" leaves labTest off. "-log -labtest" instead turns labTest on,
// because a rejected log value is examined again as an argument.
const Case kCases[] = {
    {"no arguments", {}, {}},
    {"program path only", {kExe}, {}},
    {"lab test", {kExe, "-labtest"}, With([](Expected& e) { e.labTest = true; })},
    {"options are case-sensitive", {kExe, "-LABTEST", "-Debug", "quartz41ridge", "-EN"}, {}},
    {"only whole arguments match", {kExe, "-labtestx", "-e", "-log2"}, {}},
    {"debug with the code", {kExe, "-debug", "quartz41ridge"}, With([](Expected& e) { e.debug = true; })},
    {"debug code one character short", {kExe, "-debug", "quartz41ridg"}, {}},
    {"debug code one character long", {kExe, "-debug", "quartz41ridge1"}, {}},
    {"debug code in other case", {kExe, "-debug", "QUARTZ41RIDGE"}, {}},
    {"a wrong code turns debug off again", {kExe, "-debug", "quartz41ridge", "-debug", "nope"}, {}},
    {"debug consumes its value even when wrong", {kExe, "-debug", "-labtest"}, {}},
    {"debug standing last", {kExe, "-debug"}, {}},
    {"debug standing last keeps an earlier match",
     {kExe, "-debug", "quartz41ridge", "-debug"},
     With([](Expected& e) { e.debug = true; })},
    {"log level", {kExe, "-log", "2"}, With([](Expected& e) { e.logLevel = 2; })},
    {"log then a log value that is no number",
     {kExe, "-log", "2", "-log", "x1"},
     With([](Expected& e) { e.logLevel = 2; })},
    {"a rejected log value is examined as an argument",
     {kExe, "-log", "-labtest"},
     With([](Expected& e) { e.labTest = true; })},
    {"log value must be a whole decimal integer", {kExe, "-log", "3 "}, {}},
    {"log value out of range", {kExe, "-log", "99999999999"}, {}},
    {"negative log value", {kExe, "-log", "-1"}, With([](Expected& e) { e.logLevel = -1; })},
    {"log standing last", {kExe, "-log"}, {}},
    {"update 0 stays off", {kExe, "-update", "0"}, {}},
    {"update 5 is on", {kExe, "-update", "5"}, With([](Expected& e) { e.update = true; })},
    {"update value that is no number", {kExe, "-update", "yes"}, {}},
    {"update standing last", {kExe, "-update"}, {}},
    {"flash and English", {kExe, "-testflash", "-en"}, With([](Expected& e) {
         e.testFlash = true;
         e.english = true;
     })},
    {"argv[0] equal to an option counts", {"-labtest"}, With([](Expected& e) { e.labTest = true; })},
    {"argv[0] equal to -log takes the next argument as its value",
     {"-log", "1", "-en"},
     With([](Expected& e) {
         e.logLevel = 1;
         e.english = true;
     })},
    {"everything together",
     {kExe, "stray", "-log", "0", "-labtest", "-update", "1", "-debug", "quartz41ridge", "-en"},
     With([](Expected& e) {
         e.labTest = true;
         e.debug = true;
         e.logLevel = 0;
         e.english = true;
         e.update = true;
     })},
};

// SetUp clears the debug-code variable, so every case compares against the built-in code whatever
// an earlier test left set.
class StartupSettingTable : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override { ::unsetenv(StartupSetting::kDebugCodeVariable); }
};

TEST_P(StartupSettingTable, ParsesAsExpected)
{
    const Case& c = GetParam();
    const StartupSetting s = Parsed(c.args);
    EXPECT_EQ(s.bLabTest, c.expected.labTest);
    EXPECT_EQ(s.IsDebug(), c.expected.debug);
    EXPECT_EQ(s.GetLogLevel(), c.expected.logLevel);
    EXPECT_EQ(s.IsTestFlash(), c.expected.testFlash);
    EXPECT_EQ(s.IsEnglish(), c.expected.english);
    EXPECT_EQ(s.IsUpdate(), c.expected.update);
    // No row passes -teststream, so the stream URL stays empty in all of them.
    EXPECT_EQ(s.GetTestStreamUrl(), "");
}

// gtest parameter names allow only letters, digits and underscores, so every other character
// becomes '_'; e.g. "update 0 stays off" gives "update_0_stays_off".
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Args, StartupSettingTable, ::testing::ValuesIn(kCases), CaseName);

// Per these checks, a non-empty value of the variable becomes the only accepted code, and the
// built-in code stops working.
TEST(StartupSettingCode, EnvironmentReplacesTheBuiltInCode)
{
    ::setenv(StartupSetting::kDebugCodeVariable, "other-code", 1);
    EXPECT_TRUE(Parsed({kExe, "-debug", "other-code"}).IsDebug());
    EXPECT_FALSE(Parsed({kExe, "-debug", "quartz41ridge"}).IsDebug());
    // An empty value leaves the built-in code: an empty code would open debug
    // mode to anyone.
    ::setenv(StartupSetting::kDebugCodeVariable, "", 1);
    EXPECT_FALSE(Parsed({kExe, "-debug", ""}).IsDebug());
    EXPECT_TRUE(Parsed({kExe, "-debug", "quartz41ridge"}).IsDebug());
    ::unsetenv(StartupSetting::kDebugCodeVariable);
}

// The test stream's server comes from the endpoints table's set for the run
// (read once per process: the body runs in a child); its path is always the
// fixed one.
TEST(StartupSettingTestStream, ComesFromTheActiveEndpointSet)
{
    // The child's body returns an empty string on success or a message naming the failed check.
    // The parent compares that string, so the cause shows in the failure output.
    const std::string failure = programtest::RunInChild([] {
        testsupport::TempDir dir;
        const std::string file = dir / "endpoints.json";
        testsupport::WriteFileBytes(file, R"({"production": {"rtmp_test": "rtmp://127.0.0.2/live/prod"},
                                               "labtest": {"rtmp_test": "rtmp://127.0.0.1:1935/live/lab"}})");
        ::setenv("CORVANE_ENDPOINTS", file.c_str(), 1);
        // With -labtest the server comes from the labtest set, and without it from the production
        // set. In both cases the set's own path is replaced by the fixed "/live/hks".
        std::string got = Parsed({kExe, "-teststream", "-labtest"}).GetTestStreamUrl();
        if (got != "rtmp://127.0.0.1:1935/live/hks")
            return "lab test set gave " + got;
        got = Parsed({kExe, "-teststream"}).GetTestStreamUrl();
        if (got != "rtmp://127.0.0.2/live/hks")
            return "production set gave " + got;
        // Without -teststream no URL is built, even with an endpoints file present.
        got = Parsed({kExe, "-labtest"}).GetTestStreamUrl();
        if (!got.empty())
            return "without -teststream got " + got;
        return std::string();
    });
    EXPECT_EQ(failure, "");
}
}  // namespace
