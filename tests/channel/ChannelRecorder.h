/*
 * Subscribes to the application's notify managers when constructed and turns each raised event
 * into one text, stored under a mutex because any thread may raise an event. Events without
 * arguments share one handler through Watch0. The others put their arguments into the text,
 * writing "null" for a missing user, chat or gift. Readers either drain the list with Take or
 * count one text with Count, which leaves the list in place. Each subscription is a scoped
 * connection, so destroying the log disconnects every handler.
 */
#pragma once
// Records what the channel manager raises through the event hub, one text per
// event ("PublicChat(900003)", "ChangeUIPage(1)"), in raising order and from
// whichever thread raised it.
#include <boost/signals2/connection.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/logic/data/ChatDataWrapper.h"
#include "src/logic/data/SendGiftWrapper.h"
#include "src/logic/data/UserInfoWrapper.h"

namespace channeltest
{
class EventLog
{
public:
    EventLog()
    {
        Watch0(N::JoinChannelNotifyManager(), "JoinChannel");
        Watch0(N::ChannelConnectedNotifyManager(), "ChannelConnected");
        Watch0(N::ChannelConnectingNotifyManager(), "ChannelConnecting");
        Watch0(N::ChannelLeaveNotifyManager(), "ChannelLeave");
        Watch0(N::ZVStreamConnectedNotifyManager(), "ZVStreamConnected");
        Watch0(N::ZVStreamConnectingNotifyManager(), "ZVStreamConnecting");
        Watch0(N::ZVStreamErrorNotifyManager(), "ZVStreamError");
        Watch0(N::MessageBoxCloseNotifyManager(), "MessageBoxClose");
        Watch0(N::UserDuplicateLoginNotifyManager(), "UserDuplicateLogin");
        Watch0(N::UpdateChannelListNotifyManager(), "UpdateChannelList");
        m_connections.emplace_back(N::ChangeUIPageNotifyManager().GetSignal().connect(
            [this](const int& page) { Add("ChangeUIPage(" + std::to_string(page) + ")"); }));
        m_connections.emplace_back(N::SystemMessageNotifyManager().GetSignal().connect(
            [this](const std::string& text) { Add("SystemMessage(" + text + ")"); }));
        m_connections.emplace_back(N::PlayerStartNotifyManager().GetSignal().connect(
            [this](const std::string& url) { Add("PlayerStart(" + url + ")"); }));
        m_connections.emplace_back(N::SingerMissionNotifyManager().GetSignal().connect(
            [this](const NotifyNS::SingerMissionNotifyType& type)
            { Add("SingerMission(" + std::to_string(static_cast<int>(type)) + ")"); }));
        m_connections.emplace_back(N::UserJoinNotifyManager().GetSignal().connect(
            [this](const UserInfoWrapperPtr_t& user) { Add("UserJoin(" + Id(user) + ")"); }));
        m_connections.emplace_back(N::UserLeaveNotifyManager().GetSignal().connect(
            [this](const UserInfoWrapperPtr_t& user) { Add("UserLeave(" + Id(user) + ")"); }));
        m_connections.emplace_back(N::EnterRoomNotifyManager().GetSignal().connect(
            [this](const UserInfoWrapperPtr_t& user) { Add("EnterRoom(" + Id(user) + ")"); }));
        m_connections.emplace_back(N::UpdateUserListNotifyManager().GetSignal().connect(
            [this](const UserInfoWrapperPtrList_t& users)
            { Add("UpdateUserList(" + std::to_string(users.size()) + ")"); }));
        // Chat and gift events record their sender's id, or "null" when the chat or gift itself is
        // missing.
        m_connections.emplace_back(N::PublicChatNotifyManager().GetSignal().connect(
            [this](const chatDataWrapperPtr_t& chat)
            { Add("PublicChat(" + (chat ? Id(chat->GetSender()) : std::string("null")) + ")"); }));
        m_connections.emplace_back(N::SendFlowerNotifyManager().GetSignal().connect(
            [this](const UserInfoWrapperPtr_t& user, const int& quantity)
            { Add("SendFlower(" + Id(user) + "," + std::to_string(quantity) + ")"); }));
        m_connections.emplace_back(N::SendGiftNotifyManager().GetSignal().connect(
            [this](const SendGiftWrapperPtr_t& gift)
            { Add("SendGift(" + (gift ? Id(gift->GetSender()) : std::string("null")) + ")"); }));
        m_connections.emplace_back(N::UserKickedNotifyManager().GetSignal().connect(
            [this](const int& userId, const std::string& reason)
            { Add("UserKicked(" + std::to_string(userId) + "," + reason + ")"); }));
    }

    // Swaps the list out under the lock, so the caller gets the events in raising order and the
    // next Take sees only later ones.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        out.swap(m_events);
        return out;
    }
    // Counts only the events that Take has not yet removed.
    size_t Count(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const std::string& e : m_events)
            n += e == event ? 1 : 0;
        return n;
    }

private:
    // A null pointer gives "null" instead of being dereferenced, so an event without a user still
    // records a text.
    static std::string Id(const UserInfoWrapperPtr_t& user)
    {
        return user ? std::to_string(user->GetUserId()) : std::string("null");
    }
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    void Watch0(NotifyNS::CTypedNotifyManager0& manager, const std::string& name)
    {
        // The name is captured by value because the argument may be a temporary that is gone
        // before the signal fires.
        m_connections.emplace_back(manager.GetSignal().connect([this, name] { Add(name); }));
    }

    std::mutex m_mutex;
    std::vector<std::string> m_events;
    // Declared last, so it is destroyed first: every handler is disconnected before the mutex and
    // the event list it uses are destroyed.
    std::vector<boost::signals2::scoped_connection> m_connections;
};
}  // namespace channeltest
