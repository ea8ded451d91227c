#pragma once
// The channel grid's model: a fixed copy of the channel records. Each row's
// tile is made when the view first asks about that row and handed to the view,
// which owns it; its clicks go to the receiver's ChannelButtonWidgetClicked.
#include <QAbstractListModel>
#include <vector>

#include "src/logic/data/DataWrapperFwd.h"

class QAbstractItemView;

class ChannelInfoModel : public QAbstractListModel
{
    Q_OBJECT
public:
    ChannelInfoModel(const std::vector<channelInfoWrapperPtr_t>& channels, QAbstractItemView* view,
                     QObject* receiver);
    ~ChannelInfoModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<channelInfoWrapperPtr_t> m_channels;
    QAbstractItemView* m_view;
    QObject* m_receiver;
};
