/*
 * Checks saving and opening protobuf messages as files with CSaveProtocolFile and
 * COpenProtocolFile, in a plain form (Create/Open) and an enciphered one keyed by an int
 * (CreateEncrypted/OpenEncrypted). Each test gets its own scratch folder from the fixture and
 * writes through the save class. It then inspects raw bytes, file and folder modes and the folder
 * listing before reading back through the open class. Damaged, empty, foreign and missing files
 * must fail to open, and a failed or blocked save must leave existing files alone. Captured log
 * text must hold neither key, token nor cipher bytes, and a stored fixture file ties the
 * enciphered format to kKey.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ClientConfigProtocol.pb.h"
#include "ProgramTestSupport.h"
#include "brannic/string/Utf8Codec.h"
#include "src/app/helper/ProtocolFile.h"
#include "tests/support/BuiltFile.h"

using HelperNS::COpenProtocolFile;
using HelperNS::CSaveProtocolFile;

namespace
{
// The key the stored fixture file was made with; changing it makes FixedFixtureStillOpens fail.
const int kKey = 0x2468ACE1;
// Placed in the login history so that its absence from the cipher bytes and the log can be
// searched for.
const char kToken[] = "fixture-access-token";

std::wstring Wide(const std::string& path)
{
    return ORLUTIL::Utf8::Decode(path.data(), path.size());
}

// One user with a non-ASCII name and kToken. It is built afresh on each call so separate calls can
// be compared by their serialised bytes.
CLIENT::Data::LoginHistory History()
{
    CLIENT::Data::LoginHistory history;
    CLIENT::Data::LoginHistory::LoginUserInfo* user = history.add_user();
    user->set_userid(42);
    user->set_name("\xE0\xB8\x99\xE0\xB8\xB1\xE0\xB8\x81\xE0\xB8\xA3\xE0\xB9\x89\xE0\xB8\xAD\xE0\xB8\x87");
    user->set_autologin(true);
    user->set_accesstoken(kToken);
    user->set_timestamp(1700000000);
    return history;
}

CLIENT::Data::MySetting Setting()
{
    CLIENT::Data::MySetting setting;
    setting.set_streamtitle("Evening songs");
    setting.set_coverphotopath("/home/dj/cover.jpg");
    setting.set_coverphotofid(std::string(64, 'a'));
    return setting;
}

// SerializePartialToString skips the required-field check, so a message lacking required fields,
// like the partial one below, can still be written.
std::string Serialised(const google::protobuf::Message& message)
{
    std::string bytes;
    message.SerializePartialToString(&bytes);
    return bytes;
}

// Permission and special bits of a path, or -1 when stat fails, so a missing file never equals an
// expected mode.
int Mode(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Leaves out "." and "..". Any name not starting with two dots is kept, so a hidden leftover such
// as ".tmp" would still show.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.' || (entry->d_name[1] != '\0' && entry->d_name[1] != '.'))
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

class ProtocolFile : public ::testing::Test
{
protected:
    // A new scratch folder for each test, since the member is built with each test object.
    testsupport::TempDir dir{"corvane-protocol"};
};

TEST_F(ProtocolFile, EncipheredLoginHistoryRoundTrip)
{
    const std::string path = dir / "recent_login.data";
    ASSERT_TRUE(CSaveProtocolFile().CreateEncrypted(Wide(path), History(), kKey));
    const std::string bytes = testsupport::ReadFileBytes(path);
    // The file length is the serialised length rounded down to a multiple of 8, plus 24. So 37
    // bytes give 32 + 24 = 56, and an empty message gives 24.
    EXPECT_EQ(bytes.size(), (Serialised(History()).size() & ~size_t(7)) + 24);
    // The token must not appear as plain text anywhere in the file.
    EXPECT_EQ(bytes.find(kToken), std::string::npos);
    EXPECT_EQ(Mode(path), 0600);

    CLIENT::Data::LoginHistory read;
    ASSERT_TRUE(COpenProtocolFile().OpenEncrypted(Wide(path), read, kKey));
    EXPECT_EQ(Serialised(read), Serialised(History()));
}

TEST_F(ProtocolFile, PlainSettingRoundTripInNewFolders)
{
    // Folders on the way are created (under the usual umask, which would leave
    // them readable by everyone).
    const std::string path = dir / "a/b/c/user.setting";
    // Umask 022 is in force during the save and restored right after, so the 0600 file and 0700
    // folders checked below come from the save itself.
    const mode_t umaskBefore = ::umask(022);
    const bool created = CSaveProtocolFile().Create(Wide(path), Setting());
    ::umask(umaskBefore);
    ASSERT_TRUE(created);
    EXPECT_EQ(testsupport::ReadFileBytes(path), Serialised(Setting()));
    EXPECT_EQ(Mode(path), 0600);
    CLIENT::Data::MySetting read;
    ASSERT_TRUE(COpenProtocolFile().Open(Wide(path), read));
    EXPECT_EQ(read.streamtitle(), "Evening songs");
    EXPECT_EQ(read.coverphotofid(), std::string(64, 'a'));
    // Every folder made on the way is private.
    for (const char* folder : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(Mode(dir / folder), 0700) << folder;
}

TEST_F(ProtocolFile, SaveReplacesTheOldFileAndLeavesNoTemporaryFile)
{
    const std::string path = dir / "user.setting";
    // A 500-byte file with 0644 rights is already there; the save must replace both its content
    // and its rights.
    testsupport::WriteFileBytes(path, std::string(500, 'x'));
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(CSaveProtocolFile().Create(Wide(path), Setting()));
    EXPECT_EQ(testsupport::ReadFileBytes(path), Serialised(Setting()));
    EXPECT_EQ(Mode(path), 0600);
    // Only the target name remains, so no temporary file is left beside it.
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"user.setting"});
}

TEST_F(ProtocolFile, EmptyMessages)
{
    const std::string plainPath = dir / "empty.setting";
    testsupport::WriteFileBytes(plainPath, Serialised(Setting()));
    // An empty message writes an empty file, yet Open refuses an empty file.
    ASSERT_TRUE(CSaveProtocolFile().Create(Wide(plainPath), CLIENT::Data::MySetting()));
    EXPECT_EQ(testsupport::ReadFileBytes(plainPath), "");
    CLIENT::Data::MySetting setting;
    EXPECT_FALSE(COpenProtocolFile().Open(Wide(plainPath), setting));

    const std::string cipherPath = dir / "empty.data";
    ASSERT_TRUE(CSaveProtocolFile().CreateEncrypted(Wide(cipherPath), CLIENT::Data::LoginHistory(), kKey));
    // The empty message still takes 24 bytes enciphered, matching the length rule above, and it
    // also fails to open.
    EXPECT_EQ(testsupport::ReadFileBytes(cipherPath).size(), 24u);
    CLIENT::Data::LoginHistory history;
    EXPECT_FALSE(COpenProtocolFile().OpenEncrypted(Wide(cipherPath), history, kKey));
}

TEST_F(ProtocolFile, DamagedOrForeignEncipheredFilesDoNotOpen)
{
    const std::string good = dir / "good.data";
    ASSERT_TRUE(CSaveProtocolFile().CreateEncrypted(Wide(good), History(), kKey));
    const std::string bytes = testsupport::ReadFileBytes(good);
    // At least 40 bytes, so every cut and flip position below lies inside the file.
    ASSERT_GE(bytes.size(), 40u);

    struct Variant
    {
        const char* what;
        std::string bytes;
        int key;
    };
    // 23 bytes is one short of the 24-byte minimum. Cutting 3 bytes breaks the multiple of 8, and
    // cutting 8 drops a whole block. The garbage string is 32 bytes, a valid length with wrong
    // content, and an empty entry means no file is written.
    std::vector<Variant> variants = {
        {"wrong key", bytes, kKey + 1},
        {"23 bytes", bytes.substr(0, 23), kKey},
        {"length not a multiple of 8", bytes.substr(0, bytes.size() - 3), kKey},
        {"last block cut off", bytes.substr(0, bytes.size() - 8), kKey},
        {"garbage", std::string("0123456789abcdefghijklmnopqrstuv"), kKey},
        {"missing", std::string(), kKey},
    };
    // One bit (0x10) is flipped at the first byte, byte 9, the middle and the last byte, each in
    // its own copy.
    for (size_t pos : {size_t(0), size_t(9), bytes.size() / 2, bytes.size() - 1})
    {
        std::string flipped = bytes;
        flipped[pos] = static_cast<char>(flipped[pos] ^ 0x10);
        variants.push_back({"flipped bit", flipped, kKey});
    }
    for (const Variant& v : variants)
    {
        const std::string path = dir / "variant.data";
        // Removed first so the missing variant finds no file left over from the previous variant.
        std::remove(path.c_str());
        if (!v.bytes.empty())
            testsupport::WriteFileBytes(path, v.bytes);
        CLIENT::Data::LoginHistory read;
        EXPECT_FALSE(COpenProtocolFile().OpenEncrypted(Wide(path), read, v.key)) << v.what;
    }
}

TEST_F(ProtocolFile, DamagedPlainFilesDoNotOpen)
{
    const std::string path = dir / "user.setting";
    CLIENT::Data::MySetting setting;
    EXPECT_FALSE(COpenProtocolFile().Open(Wide(path), setting));  // missing
    testsupport::WriteFileBytes(path, std::string(5, '\xFF'));
    EXPECT_FALSE(COpenProtocolFile().Open(Wide(path), setting));
    // A record whose required fields are missing does not parse either.
    CLIENT::Data::LoginHistory partial;
    // A user holding only a user id, saved partially; Open must reject it for its missing required
    // fields.
    partial.add_user()->set_userid(7);
    testsupport::WriteFileBytes(path, Serialised(partial));
    CLIENT::Data::LoginHistory history;
    EXPECT_FALSE(COpenProtocolFile().Open(Wide(path), history));
}

// A file made once with the key below: the format must keep reading it.
TEST_F(ProtocolFile, FixedFixtureStillOpens)
{
    const std::string fixture = std::string(corvanetest::SourcePath("tests/program/data/login_history_2468ace1.bin"));
    // The stored file is 80 bytes, the same length the log test below expects for History() saved
    // enciphered.
    ASSERT_EQ(testsupport::ReadFileBytes(fixture).size(), 80u);
    CLIENT::Data::LoginHistory read;
    ASSERT_TRUE(COpenProtocolFile().OpenEncrypted(Wide(fixture), read, kKey));
    EXPECT_EQ(Serialised(read), Serialised(History()));
    // A key one lower must not open it.
    EXPECT_FALSE(COpenProtocolFile().OpenEncrypted(Wide(fixture), read, 0x2468ACE0));
}

TEST_F(ProtocolFile, KeyAndContentNeverReachTheLog)
{
    const std::string path = dir / "recent_login.data";
    std::string log;
    {
        // The capture covers these four calls, one of which opens with a wrong key so the failure
        // line gets logged.
        programtest::LogCapture capture;
        ASSERT_TRUE(CSaveProtocolFile().CreateEncrypted(Wide(path), History(), kKey));
        CLIENT::Data::LoginHistory read;
        EXPECT_TRUE(COpenProtocolFile().OpenEncrypted(Wide(path), read, kKey));
        EXPECT_FALSE(COpenProtocolFile().OpenEncrypted(Wide(path), read, kKey ^ 0x55));
        ASSERT_TRUE(CSaveProtocolFile().Create(Wide(dir / "plain"), History()));
        log = capture.Text();
    }
    // The failure line names the path and the file size, 80 bytes for History().
    EXPECT_NE(log.find("Failed to decrypted protocol file=" + path), std::string::npos) << log;
    EXPECT_NE(log.find("size=80"), std::string::npos) << log;
    // Neither key may appear in decimal, whether printed as signed or as unsigned.
    for (const int key : {kKey, kKey ^ 0x55})
    {
        EXPECT_EQ(log.find(std::to_string(key)), std::string::npos) << log;
        EXPECT_EQ(log.find(std::to_string(static_cast<unsigned>(key))), std::string::npos) << log;
    }
    EXPECT_EQ(log.find(kToken), std::string::npos) << log;
    const std::string bytes = testsupport::ReadFileBytes(path);
    // Nor may the first or last 8 cipher bytes.
    EXPECT_EQ(log.find(bytes.substr(0, 8)), std::string::npos);
    EXPECT_EQ(log.find(bytes.substr(bytes.size() - 8)), std::string::npos);
}

// The write runs out of room halfway (file-size limit in a child process): the
// old file stays as it was and no temporary file is left.
TEST_F(ProtocolFile, FailedSaveKeepsTheOldFile)
{
    const std::string path = dir / "user.setting";
    ASSERT_TRUE(CSaveProtocolFile().Create(Wide(path), Setting()));
    const std::string old = testsupport::ReadFileBytes(path);
    CLIENT::Data::MySetting big;
    big.set_streamtitle(std::string(4096, 't'));

    // Run in a child so the size limit and the ignored signal do not affect the test process.
    const std::string failure = programtest::RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // 1024 bytes is below the 4096-character title, so both saves run out of room partway.
        const rlimit limit{1024, 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("setrlimit failed");
        if (CSaveProtocolFile().Create(Wide(path), big))
            return std::string("save reported success");
        if (CSaveProtocolFile().CreateEncrypted(Wide(path), big, kKey))
            return std::string("enciphered save reported success");
        return std::string();
    });
    EXPECT_EQ(failure, "");
    // Back in the parent, the old content and the single file name must be unchanged.
    EXPECT_EQ(testsupport::ReadFileBytes(path), old);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"user.setting"});
}

TEST_F(ProtocolFile, SaveBelowAFileFails)
{
    programtest::LogCapture log;
    testsupport::WriteFileBytes(dir / "blocker", "x");
    // "blocker" is a plain file, so the folder "blocker/sub" cannot be made and the save fails.
    EXPECT_FALSE(CSaveProtocolFile().Create(Wide(dir / "blocker/sub/user.setting"), Setting()));
    EXPECT_NE(log.Text().find("Cannot create directory=" + (dir / "blocker/sub")), std::string::npos) << log.Text();
    // The blocking file keeps its content.
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "blocker"), "x");
}
}  // namespace
