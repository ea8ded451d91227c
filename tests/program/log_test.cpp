/*
 * Checks the program's logger through its singleton. Each test points the output at a fresh file
 * with SetOutput, writes through LOG_WRITE or a CLogRecord, then reads the file back, splits it
 * and parses it with the helpers here. Lines splits on CR LF after the leading "!*#$" marker.
 * Parse checks one line against the exact layout, with Expect, Digits and Until each moving one
 * shared position forward. There is one logger per process, so SetUp gives each test its own
 * folder and TearDown points the logger away before that folder is removed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/GUI/src/log/Logger.h"
#include "support/LogFileChecks.h"

namespace
{
// Reads the whole file as bytes with CR LF untouched; a file that cannot be opened gives an empty
// string, which Lines turns into no lines.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The lines after the marker, each still ending with CR LF.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    // The marker is skipped only at the very start, since rfind from 0 is a starts-with test. A
    // tail with no CR LF is still kept as a last element so that Parse can reject it: "!*#$A\r\nB"
    // gives "A\r\n" and "B".
    size_t pos = text.rfind("!*#$", 0) == 0 ? 4 : 0;
    while (pos < text.size())
    {
        const size_t end = text.find("\r\n", pos);
        if (end == std::string::npos)
        {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end + 2 - pos));
        pos = end + 2;
    }
    return lines;
}

// One line cut into its pieces; the date fields stay 0 and the strings stay empty until Parse
// fills them.
struct ParsedLine
{
    long threadId = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::string file, function, level, message;
};

// Takes `text` at `pos` and moves past it; false when it is not there.
bool Expect(const std::string& line, size_t& pos, const char* text)
{
    const size_t n = std::strlen(text);
    if (line.compare(pos, n, text) != 0)
        return false;
    pos += n;
    return true;
}

// Reads exactly `count` decimal digits into `value`, so "07" gives 7. On short or non-digit input
// it returns false with pos unmoved, though value may hold a partial number.
bool Digits(const std::string& line, size_t& pos, size_t count, int& value)
{
    if (pos + count > line.size())
        return false;
    value = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const char c = line[pos + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

// Text up to (not including) `stop`, which must follow.
bool Until(const std::string& line, size_t& pos, const char* stop, std::string& out)
{
    // Stops at the first `stop`, so a piece that itself contains the stop text is cut there and
    // the rest spills into the next piece.
    const size_t end = line.find(stop, pos);
    if (end == std::string::npos)
        return false;
    out = line.substr(pos, end - pos);
    pos = end + std::strlen(stop);
    return true;
}

// ThreadId=<tid> [MM-DD hh:mm:ss][file][function]:(LEVEL) message\r\n, nothing else.
bool Parse(const std::string& line, ParsedLine& out)
{
    size_t pos = 0;
    std::string tid;
    // The thread id must be a non-empty run of digits, which also keeps std::stol from throwing on
    // it.
    if (!Expect(line, pos, "ThreadId=") || !Until(line, pos, " [", tid) || tid.empty() ||
        tid.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out.threadId = std::stol(tid);
    // Each date and time field is exactly two digits. "ThreadId=123 [03-07
    // 09:05:01][a.cpp][f]:(INFO) hi\r\n" yields month 3, day 7, hour 9, minute 5, second 1, file
    // "a.cpp", function "f", level "INFO" and message "hi".
    if (!Digits(line, pos, 2, out.month) || !Expect(line, pos, "-") || !Digits(line, pos, 2, out.day) ||
        !Expect(line, pos, " ") || !Digits(line, pos, 2, out.hour) || !Expect(line, pos, ":") ||
        !Digits(line, pos, 2, out.minute) || !Expect(line, pos, ":") || !Digits(line, pos, 2, out.second) ||
        !Expect(line, pos, "]["))
        return false;
    if (!Until(line, pos, "][", out.file) || !Until(line, pos, "]:(", out.function) ||
        !Until(line, pos, ") ", out.level))
        return false;
    // The line must end in CR LF, and the message between ") " and that end may hold no other CR
    // or LF, so a line that ran into the next one fails.
    if (line.size() < pos + 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)
        return false;
    out.message = line.substr(pos, line.size() - 2 - pos);
    return out.message.find_first_of("\r\n") == std::string::npos;
}

class ProgramLogTest : public ::testing::Test
{
protected:
    // mkdtemp fills the X's in place with a unique name; an ASSERT failing here skips the test
    // body.
    void SetUp() override
    {
        char tmpl[] = "/tmp/corvane-log-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_path = m_dir + "/kestovapc.supp";
    }
    // Threshold 7 lets no level through, and third argument 0 is the mode that makes no file, as
    // the debugger-mode test checks. So after the unlink the folder is empty and rmdir can remove
    // it.
    void TearDown() override
    {
        // Later tests of this process must not write here.
        CLogger::Instance().SetOutput(m_dir + "/after", 7, 0);
        ::unlink(m_path.c_str());
        ::rmdir(m_dir.c_str());
    }

    std::string m_dir;
    std::string m_path;
};
}  // namespace

namespace sample
{
// Logs from a qualified method, the way call sites do.
struct Widget
{
    // The logger must record the qualified name "sample::Widget::Show", which the first test
    // checks.
    void Show(int level, const char* text) { LOG_WRITE(level, "shown %s", text); }
};
}  // namespace sample

TEST_F(ProgramLogTest, LineCarriesEveryPieceForEachLevel)
{
    // Threshold 0 with file mode 1 lets every level from 0 to 6 through to the file.
    CLogger::Instance().SetOutput(m_path, 0, 1);
    const char* const names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL", "DISPLAY"};
    // names[level] is both the expected level tag and the message text, so each of the seven lines
    // can be matched to its level.
    for (int level = 0; level <= 6; ++level) sample::Widget().Show(level, names[level]);

    const std::vector<std::string> lines = Lines(ReadFile(m_path));
    ASSERT_EQ(lines.size(), 7u);
    for (int level = 0; level <= 6; ++level)
    {
        ParsedLine p;
        ASSERT_TRUE(Parse(lines[level], p)) << lines[level];
        // The logged id is the kernel thread id from gettid, not a std::thread id.
        EXPECT_EQ(p.threadId, static_cast<long>(::syscall(SYS_gettid)));
        EXPECT_GE(p.month, 1);
        EXPECT_LE(p.month, 12);
        EXPECT_GE(p.day, 1);
        EXPECT_LE(p.day, 31);
        EXPECT_LE(p.hour, 23);
        EXPECT_LE(p.minute, 59);
        // 60 is allowed so that a leap second passes.
        EXPECT_LE(p.second, 60);
        // Only the base name of this source file is written, not its folder.
        EXPECT_EQ(p.file, "log_test.cpp");
        EXPECT_EQ(p.function, "sample::Widget::Show");
        EXPECT_EQ(p.level, names[level]);
        EXPECT_EQ(p.message, std::string("shown ") + names[level]);
    }
}

TEST_F(ProgramLogTest, PiecesAreCutAndBaseNamed)
{
    CLogger::Instance().SetOutput(m_path, 0, 1);
    const std::string longFile = std::string(50, 'f');
    const std::string longFunction = std::string(70, 'm');
    // The message is cut to its first 3995 characters, so the line keeps all 3990 'a' and 5 of the
    // 10 'z'.
    const std::string longMessage = std::string(3990, 'a') + std::string(10, 'z');  // 4000 characters
    // File names are cut at the last '/' or '\\', either kind. A null file gives an empty piece, a
    // file name is cut to 39 characters and a function name to 59.
    struct Case
    {
        std::string file;
        bool nullFile;
        std::string function;
        std::string message;
        std::string wantFile, wantFunction, wantMessage;
    } cases[] = {
        {"C:\\work\\corvane\\src\\MainWindow.cpp", false, "MainWindow::Init", "m", "MainWindow.cpp",
         "MainWindow::Init", "m"},
        {"/work/corvane/src/GUI/src/MainWindow.cpp", false, "f", "m", "MainWindow.cpp", "f", "m"},
        {"mixed/dir\\Win.cpp", false, "f", "m", "Win.cpp", "f", "m"},
        {"NoFolder.cpp", false, "f", "m", "NoFolder.cpp", "f", "m"},
        {"", true, "f", "m", "", "f", "m"},
        {"/src/" + longFile, false, "f", "m", std::string(39, 'f'), "f", "m"},
        {"a.cpp", false, longFunction, "m", "a.cpp", std::string(59, 'm'), "m"},
        {"a.cpp", false, "f", longMessage, "a.cpp", "f", longMessage.substr(0, 3995)},
        {"a.cpp", false, "f", "", "a.cpp", "f", ""},
    };
    for (const Case& c : cases)
    {
        // The record is built directly at INFO rather than through LOG_WRITE, so the file pointer
        // can be null; with threshold 0 every record gives a line.
        CLogRecord record(LOG_LEVEL_INFO, c.nullFile ? nullptr : c.file.c_str(), c.function.c_str());
        record.Format("%s", c.message.c_str());
    }
    const std::vector<std::string> lines = Lines(ReadFile(m_path));
    ASSERT_EQ(lines.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        SCOPED_TRACE(i);
        ParsedLine p;
        // Only the first 200 characters are printed on failure, since a line can hold about 4000.
        ASSERT_TRUE(Parse(lines[i], p)) << lines[i].substr(0, 200);
        EXPECT_EQ(p.file, cases[i].wantFile);
        EXPECT_EQ(p.function, cases[i].wantFunction);
        EXPECT_EQ(p.message, cases[i].wantMessage);
    }
}

TEST_F(ProgramLogTest, ThresholdSelectsLevels)
{
    struct Case
    {
        int threshold;
        std::vector<std::string> levels;
    } cases[] = {
        {6, {"DISPLAY"}},
        {2, {"INFO", "WARNING", "ERROR", "FATAL", "DISPLAY"}},
        {0, {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL", "DISPLAY"}},
        {7, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.threshold);
        // Each SetOutput truncates the file back to the marker, so each case reads only its own
        // lines. A level is written when it is at least the threshold, so 2 gives the five levels
        // from INFO up and 7 gives none.
        CLogger::Instance().SetOutput(m_path, c.threshold, 1);
        for (int level = 0; level <= 6; ++level) LOG_WRITE(level, "level %d", level);
        const std::string text = ReadFile(m_path);
        // The marker is present even when nothing was written, as with threshold 7.
        ASSERT_EQ(text.compare(0, 4, "!*#$"), 0);
        const std::vector<std::string> lines = Lines(text);
        ASSERT_EQ(lines.size(), c.levels.size());
        for (size_t i = 0; i < lines.size(); ++i)
        {
            ParsedLine p;
            ASSERT_TRUE(Parse(lines[i], p)) << lines[i];
            EXPECT_EQ(p.level, c.levels[i]);
        }
    }
}

TEST_F(ProgramLogTest, NothingBelowThresholdIsEvaluated)
{
    CLogger::Instance().SetOutput(m_path, 6, 1);
    int evaluated = 0;
    // LOG_WRITE checks the level before its arguments are evaluated. FATAL is below threshold 6,
    // so ++evaluated never runs; DISPLAY runs it once and writes the only line.
    LOG_WRITE(LOG_LEVEL_FATAL, "%d", ++evaluated);
    EXPECT_EQ(evaluated, 0);
    LOG_WRITE(LOG_LEVEL_DISPLAY, "%d", ++evaluated);
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(Lines(ReadFile(m_path)).size(), 1u);
}

TEST_F(ProgramLogTest, OpeningTruncatesToMarkerWithOwnerOnlyRights)
{
    {
        // A file from an earlier run, with its own line and wider rights, is set up so the test
        // shows both truncation and the change to 0600.
        std::ofstream old(m_path, std::ios::binary);
        old << "lines of an earlier run\r\n";
    }
    ::chmod(m_path.c_str(), 0644);
    CLogger::Instance().SetOutput(m_path, 0, 1);
    // Opening leaves only the four marker bytes and sets owner-only rights even on a file that
    // already existed.
    EXPECT_EQ(ReadFile(m_path), "!*#$");
    struct stat st;
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second start keeps only its own lines.
    LOG_WRITE(LOG_LEVEL_INFO, "first run");
    CLogger::Instance().SetOutput(m_path, 0, 1);
    LOG_WRITE(LOG_LEVEL_INFO, "second run");
    const std::string text = ReadFile(m_path);
    EXPECT_EQ(text.compare(0, 4, "!*#$"), 0);
    EXPECT_EQ(text.find("first run"), std::string::npos);
    EXPECT_EQ(Lines(text).size(), 1u);
}

TEST_F(ProgramLogTest, NewFileIsOwnerOnly)
{
    CLogger::Instance().SetOutput(m_path, 0, 1);
    struct stat st;
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProgramLogTest, LinesOfConcurrentThreadsStayWhole)
{
    CLogger::Instance().SetOutput(m_path, 0, 1);
    // Four threads each write 200 lines with a 300-character filler, making long lines that would
    // show tearing if writes interleaved inside a line.
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    const std::string filler(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [t, &filler]
            {
                for (int i = 0; i < kLines; ++i)
                    LOG_WRITE(LOG_LEVEL_INFO, "t%d i%d %s", t, i, filler.c_str());
            });
    for (std::thread& th : threads) th.join();

    const std::vector<std::string> lines = Lines(ReadFile(m_path));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    // next[t] is the index expected next from thread t. Lines of different threads may interleave,
    // but each thread's indices must arrive as 0, 1, 2 and so on.
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines)
    {
        ParsedLine p;
        ASSERT_TRUE(Parse(line, p)) << line.substr(0, 120);
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(p.message.c_str(), "t%d i%d", &t, &i), 2);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]++);  // each thread's lines in its own order
        // The filler must close the message intact, so no other write cut into the line.
        EXPECT_EQ(p.message.substr(p.message.size() - filler.size()), filler);
    }
}

// Adapter for the shared checks: it hands back a line's message only when the whole line parses.
bool ProgramMessage(const std::string& line, std::string& message)
{
    ParsedLine p;
    if (!Parse(line, p))
        return false;
    message = p.message;
    return true;
}

TEST_F(ProgramLogTest, RemovedFileIsCreatedAgain)
{
    CLogger::Instance().SetOutput(m_path, 0, 1);
    // The shared check gets a way to log one message and a way to read one back from a line of the
    // file.
    LogFileChecks::RemovedFileIsRecreated(
        m_path, [](const std::string& m) { LOG_WRITE(LOG_LEVEL_INFO, "%s", m.c_str()); }, ProgramMessage);
}

TEST_F(ProgramLogTest, EightWritersStayWholeAcrossARename)
{
    CLogger::Instance().SetOutput(m_path, 0, 1);
    // The rename leaves a ".old" file in the test folder; it is removed afterwards so TearDown's
    // rmdir finds the folder empty.
    LogFileChecks::EightWritersAcrossRename(
        m_path, [](const std::string& m) { LOG_WRITE(LOG_LEVEL_INFO, "%s", m.c_str()); }, ProgramMessage);
    ::unlink((m_path + ".old").c_str());
}

TEST_F(ProgramLogTest, DebuggerModeWritesToStandardErrorOnly)
{
    // Third argument 0 sends lines to standard error. The line there has the same layout, CR LF
    // included, so Parse reads it.
    CLogger::Instance().SetOutput(m_path, 0, 0);
    ::testing::internal::CaptureStderr();
    LOG_WRITE(LOG_LEVEL_WARNING, "to the debugger %d", 7);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ParsedLine p;
    ASSERT_TRUE(Parse(err, p)) << err;
    EXPECT_EQ(p.level, "WARNING");
    EXPECT_EQ(p.message, "to the debugger 7");
    struct stat st;
    EXPECT_NE(::stat(m_path.c_str(), &st), 0);  // no file made in this mode
}

TEST_F(ProgramLogTest, UnwritableFileLosesLinesQuietly)
{
    // The folders on this path do not exist and the logger does not make them, so the line is lost
    // without any error reaching the caller and no file appears.
    const std::string missing = m_dir + "/no/such/folder/kestovapc.supp";
    CLogger::Instance().SetOutput(missing, 0, 1);
    LOG_WRITE(LOG_LEVEL_DISPLAY, "lost");
    struct stat st;
    EXPECT_NE(::stat(missing.c_str(), &st), 0);
    // Writing works again once the path is usable.
    CLogger::Instance().SetOutput(m_path, 0, 1);
    LOG_WRITE(LOG_LEVEL_DISPLAY, "kept");
    // Only "kept" is in the file; the lost line is not held back and written later.
    EXPECT_EQ(Lines(ReadFile(m_path)).size(), 1u);
}
