// The generated descriptors against the shape the protocol fixes: files,
// packages, imports, message and enum counts and field totals per label, so a
// dropped or mislabelled row shows up here.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <set>
#include <type_traits>

#include "AuthC2SProtocol.pb.h"
#include "AuthS2CProtocol.pb.h"
#include "ClientConfigProtocol.pb.h"
#include "SimpleTokenProtocol.pb.h"
#include "ZVLAuthC2SProtocol.pb.h"
#include "ZVLAuthS2CProtocol.pb.h"
#include "ZVLChannelC2SProtocol.pb.h"
#include "ZVLChannelS2CProtocol.pb.h"
#include "ZVLCommonBuddyProtocol.pb.h"
#include "ZVLCommonProtocol.pb.h"
#include "orl_oauthproxy_cmd.pb.h"

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

namespace
{

// Expected shape of one generated file: the pointer comes from a class of that file, and every
// other member is checked against it.
struct FileShape
{
    const FileDescriptor* file;
    const char* name;
    const char* package;
    // Compared as a vector, so imports must match in declaration order as well as content.
    std::vector<std::string> imports;
    int messages;  // nested ones included
    int enums;     // nested ones included
};

// One class per file, which also makes sure every file is linked in.
std::vector<FileShape> Shapes()
{
    return {
        {Auth::C2S::LoginInfo::descriptor()->file(), "AuthC2SProtocol.proto", "Auth.C2S", {}, 4, 0},
        {Auth::S2C::LoginUserInfo::descriptor()->file(),
         "AuthS2CProtocol.proto",
         "Auth.S2C",
         {"SimpleTokenProtocol.proto"},
         2,
         0},
        {CLIENT::Data::MySetting::descriptor()->file(),
         "ClientConfigProtocol.proto",
         "CLIENT.Data",
         {},
         4,
         0},
        {TOKEN::S::UserInfo::descriptor()->file(), "SimpleTokenProtocol.proto", "TOKEN.S", {}, 4, 0},
        {ZVLAuth::C2S::ChannelsRequest::descriptor()->file(),
         "ZVLAuthC2SProtocol.proto",
         "ZVLAuth.C2S",
         {},
         5,
         1},
        {ZVLAuth::S2C::ChannelsReply::descriptor()->file(),
         "ZVLAuthS2CProtocol.proto",
         "ZVLAuth.S2C",
         {},
         8,
         0},
        {ZVLChn::C2S::JoinChannel::descriptor()->file(),
         "ZVLChannelC2SProtocol.proto",
         "ZVLChn.C2S",
         {"ZVLCommonProtocol.proto"},
         13,
         1},
        {ZVLChn::S2C::JoinChannelResult::descriptor()->file(),
         "ZVLChannelS2CProtocol.proto",
         "ZVLChn.S2C",
         {"ZVLCommonProtocol.proto"},
         30,
         6},
        {Auth::Buddy::Common::MultiFormatChatList::descriptor()->file(),
         "ZVLCommonBuddyProtocol.proto",
         "Auth.Buddy.Common",
         {},
         2,
         0},
        {P::Common::Mission::descriptor()->file(), "ZVLCommonProtocol.proto", "P.Common", {}, 13, 5},
        {orl::oauthproxy::cmd::GameOAuth::descriptor()->file(),
         "orl_oauthproxy_cmd.proto",
         "orl.oauthproxy.cmd",
         {},
         8,
         0},
    };
}

// Depth-first walk that records a message before its nested types; the recursion reaches nesting
// at any depth, so the counts in Shapes include all of it.
void CollectMessages(const Descriptor* d, std::vector<const Descriptor*>& out)
{
    out.push_back(d);
    for (int i = 0; i < d->nested_type_count(); ++i) CollectMessages(d->nested_type(i), out);
}

// Every message of the file, top-level and nested, in declaration order; enums are counted
// separately by EnumCount.
std::vector<const Descriptor*> AllMessages(const FileDescriptor* file)
{
    std::vector<const Descriptor*> out;
    for (int i = 0; i < file->message_type_count(); ++i) CollectMessages(file->message_type(i), out);
    return out;
}

// Top-level enums plus the enums declared inside each message; because AllMessages already
// includes nested messages, an enum at any depth is counted exactly once.
int EnumCount(const FileDescriptor* file)
{
    int n = file->enum_type_count();
    for (const Descriptor* d : AllMessages(file)) n += d->enum_type_count();
    return n;
}

// Field numbers in declaration order, unsorted, which is what DeclarationOrderAndGapsInNumbers
// relies on.
std::vector<int> Numbers(const Descriptor* d)
{
    std::vector<int> out;
    for (int i = 0; i < d->field_count(); ++i) out.push_back(d->field(i)->number());
    return out;
}

TEST(DescriptorShape, FilesPackagesImportsAndCounts)
{
    for (const FileShape& s : Shapes())
    {
        // The loop runs in one test, so the trace names the file that a failure belongs to.
        SCOPED_TRACE(s.name);
        // ASSERT returns from the whole test, so a missing descriptor also skips the files after
        // it.
        ASSERT_NE(nullptr, s.file);
        EXPECT_EQ(s.name, s.file->name());
        EXPECT_EQ(s.package, s.file->package());
        // Required labels and schema defaults, counted in the next test, exist only under proto2.
        EXPECT_EQ(FileDescriptor::SYNTAX_PROTO2, s.file->syntax());
        std::vector<std::string> imports;
        for (int i = 0; i < s.file->dependency_count(); ++i) imports.push_back(s.file->dependency(i)->name());
        EXPECT_EQ(s.imports, imports);
        EXPECT_EQ(s.messages, static_cast<int>(AllMessages(s.file).size()));
        EXPECT_EQ(s.enums, EnumCount(s.file));
        EXPECT_EQ(0, s.file->service_count());
        EXPECT_EQ(0, s.file->extension_count());
        // The file found by name in the generated pool must be the same object, so the name is
        // registered once and points at this file.
        EXPECT_EQ(s.file, google::protobuf::DescriptorPool::generated_pool()->FindFileByName(s.name));
    }
}

TEST(DescriptorShape, FieldTotalsAndTypes)
{
    // Summed over every field of every message in all files; a label is exactly one of required,
    // repeated or optional, so the first three totals add up to the field count.
    int required = 0, repeated = 0, optional = 0, defaults = 0;
    std::set<std::string> repeatedInts;
    for (const FileShape& s : Shapes())
    {
        for (const Descriptor* d : AllMessages(s.file))
        {
            SCOPED_TRACE(d->full_name());
            EXPECT_EQ(0, d->extension_range_count());
            EXPECT_EQ(0, d->oneof_decl_count());
            for (int i = 0; i < d->field_count(); ++i)
            {
                const FieldDescriptor* f = d->field(i);
                SCOPED_TRACE(f->name());
                required += f->is_required();
                repeated += f->is_repeated();
                // Counts singular optional fields only.
                optional += f->is_optional() && !f->is_repeated();
                // Fields with an explicit default in the schema.
                defaults += f->has_default_value();
                // Numbers 1 to 15 take a one-byte key and 16 and up a two-byte one, so this range
                // keeps every key at one or two bytes.
                EXPECT_GE(f->number(), 1);
                EXPECT_LE(f->number(), 21);
                // Repeated scalars stay unpacked, one key per element on the wire.
                EXPECT_FALSE(f->options().packed());
                EXPECT_FALSE(f->options().deprecated());
                // Allowlist of field types; any other type, such as a double or a fixed-width
                // integer, fails with its type name.
                switch (f->type())
                {
                    case FieldDescriptor::TYPE_INT32:
                    case FieldDescriptor::TYPE_INT64:
                    case FieldDescriptor::TYPE_UINT32:
                    case FieldDescriptor::TYPE_UINT64:
                    case FieldDescriptor::TYPE_BOOL:
                    case FieldDescriptor::TYPE_STRING:
                    case FieldDescriptor::TYPE_BYTES:
                    case FieldDescriptor::TYPE_ENUM:
                    case FieldDescriptor::TYPE_MESSAGE:
                        break;
                    default:
                        ADD_FAILURE() << "unexpected type " << f->type_name();
                }
                // Every repeated field that is not a message or a string must be int32, and its
                // full name is collected for the exact set below.
                if (f->is_repeated() && f->type() != FieldDescriptor::TYPE_MESSAGE &&
                    f->type() != FieldDescriptor::TYPE_STRING)
                {
                    EXPECT_EQ(FieldDescriptor::TYPE_INT32, f->type());
                    repeatedInts.insert(f->full_name());
                }
            }
        }
    }
    // Changing a label, adding a field or adding a default anywhere in any file moves one of these
    // totals.
    EXPECT_EQ(122, required);
    EXPECT_EQ(16, repeated);
    EXPECT_EQ(284, optional);
    EXPECT_EQ(16, defaults);
    // The exact set, so a new repeated scalar or a renamed one fails here by name.
    EXPECT_EQ((std::set<std::string>{"ZVLAuth.S2C.UserFollowInfoReply.FollowUsers",
                                     "ZVLChn.S2C.SubChannelAdminList.SubChannelId",
                                     "ZVLChn.S2C.JoinMicQueue.UserId", "ZVLChn.S2C.MicQueueInfo.UserId"}),
              repeatedInts);
}

// Checks the shared enum file: its options, its total value count, and value count and alias flag
// per enum.
TEST(DescriptorShape, CommonEnumsAndOptions)
{
    const FileDescriptor* file = P::Common::Mission::descriptor()->file();
    EXPECT_EQ("protocol", file->options().go_package());
    int values = 0;
    // Only the file's top-level enums; enums nested in messages are not part of this sum.
    for (int i = 0; i < file->enum_type_count(); ++i) values += file->enum_type(i)->value_count();
    EXPECT_EQ(104, values);

    // Each enum with its expected value count and whether it allows two names on one number.
    struct
    {
        const EnumDescriptor* e;
        int values;
        bool alias;
    } enums[] = {
        {P::Common::ClientAuthCmd_descriptor(), 38, true},
        {P::Common::ClientChannelCmd_descriptor(), 8, false},
        {P::Common::GiftType_descriptor(), 50, false},
        {P::Common::CurrencyType_descriptor(), 7, false},
        {P::Common::VideoBroadCastType_descriptor(), 1, false},
        {ZVLAuth::C2S::RequestChannelType_descriptor(), 14, false},
        {ZVLChn::S2C::SendGiftResponse::SendGiftErrorType_descriptor(), 13, false},
        {ZVLChn::S2C::JoinErrorInfo::JoinErrorType_descriptor(), 9, false},
    };
    for (const auto& e : enums)
    {
        SCOPED_TRACE(e.e->full_name());
        EXPECT_EQ(e.values, e.e->value_count());
        // Only ClientAuthCmd allows aliases, so only there may two value names share a number.
        EXPECT_EQ(e.alias, e.e->options().allow_alias());
    }
    // The order of the enums in the file is part of the schema.
    EXPECT_EQ("ClientAuthCmd", file->enum_type(0)->name());
    EXPECT_EQ("VideoBroadCastType", file->enum_type(4)->name());
    // value(12) is the thirteenth value by declaration; its number, 6, differs from that index, so
    // lookups by index and by number are not interchangeable.
    EXPECT_EQ("FollowChannelCmd", P::Common::ClientAuthCmd_descriptor()->value(12)->name());
    EXPECT_EQ(6, P::Common::ClientAuthCmd_descriptor()->value(12)->number());
}

// Declaration order and missing numbers are both part of the schema; for example, ChannelUserInfo
// declares 8 between 5 and 6, and 3 never appears.
TEST(DescriptorShape, DeclarationOrderAndGapsInNumbers)
{
    EXPECT_EQ((std::vector<int>{1, 2, 4, 5, 8, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}),
              Numbers(ZVLChn::S2C::ChannelUserInfo::descriptor()));
    EXPECT_EQ((std::vector<int>{1, 4, 2, 3, 5, 6}), Numbers(ZVLChn::C2S::BanUser::descriptor()));
    EXPECT_EQ((std::vector<int>{1, 4, 5}), Numbers(ZVLChn::S2C::JoinSubChannelResult::descriptor()));
    EXPECT_EQ((std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
              Numbers(ZVLChn::S2C::JoinChannelResult::descriptor()));
    EXPECT_EQ((std::vector<int>{1, 3, 4}), Numbers(ZVLChn::S2C::BannedIPList_BannedIP::descriptor()));
    EXPECT_EQ((std::vector<int>{1, 2, 4, 5}), Numbers(ZVLChn::S2C::ForceLeaveChannel::descriptor()));
    EXPECT_EQ((std::vector<int>{1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}),
              Numbers(Auth::C2S::OAuthLogin::descriptor()));
    // field(4) is the fifth declared field, which is number 8 from the list above, not number 5.
    EXPECT_EQ("NickName", ZVLChn::S2C::ChannelUserInfo::descriptor()->field(4)->name());
}

// Each nested class is reachable both by its nested C++ name and by its underscored top-level
// alias; the static_asserts check this at compile time.
TEST(DescriptorShape, NestedClassesHaveBothNames)
{
    static_assert(std::is_same<ZVLAuth::S2C::ChannelsReply::ChannelInfo,
                               ZVLAuth::S2C::ChannelsReply_ChannelInfo>::value,
                  "");
    static_assert(std::is_same<CLIENT::Data::LoginHistory::LoginUserInfo,
                               CLIENT::Data::LoginHistory_LoginUserInfo>::value,
                  "");
    static_assert(
        std::is_same<P::Common::Mission::DailyMissionItem, P::Common::Mission_DailyMissionItem>::value, "");
    // The protobuf full name joins nesting levels with dots, even when the class is reached
    // through its underscored name.
    EXPECT_EQ("ZVLChn.S2C.BannedUserList.BannedUser",
              ZVLChn::S2C::BannedUserList_BannedUser::descriptor()->full_name());
    EXPECT_EQ("ZVLChn.C2S.BanUser.EnumBanType", ZVLChn::C2S::BanUser::EnumBanType_descriptor()->full_name());
}

}  // namespace
