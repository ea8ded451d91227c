/*
 * Lists a fixed copy of the channel records and creates each row's tile lazily inside data(),
 * installing it in the view as that row's index widget; the receiver is also the model's parent.
 */
#include "src/GUI/src/home/ChannelInfoModel.h"

#include <QAbstractItemView>

#include "src/GUI/src/home/ChannelButtonWidget.h"
#include "src/GUI/src/log/Logger.h"

ChannelInfoModel::ChannelInfoModel(const std::vector<channelInfoWrapperPtr_t>& channels, QAbstractItemView* view,
                                   QObject* receiver)
    : QAbstractListModel(receiver), m_channels(channels), m_view(view), m_receiver(receiver)
{
}

ChannelInfoModel::~ChannelInfoModel()
{
    LOG_WRITE(LOG_LEVEL_INFO, "ChannelInfoModel dtor=%p", static_cast<void*>(this));
}

int ChannelInfoModel::rowCount(const QModelIndex& parent) const
{
    // Child indices have no rows, as in any flat list.
    return parent.isValid() ? 0 : static_cast<int>(m_channels.size());
}

QVariant ChannelInfoModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if (row >= 0 && row < static_cast<int>(m_channels.size()))
    {
        // Any role asked for a valid row creates the tile if the view holds none, so each row gets
        // one tile.
        if (m_view->indexWidget(index) == nullptr)
        {
            auto* tile = new ChannelButtonWidget(m_channels[row]);
            tile->setAutoFillBackground(true);
            m_view->setIndexWidget(index, tile);
            // Any receiver with a slot of that name takes the tile's clicks.
            connect(tile, SIGNAL(ChannelButtonWidgetClicked(channelInfoWrapperPtr_t)), m_receiver,
                    SLOT(ChannelButtonWidgetClicked(channelInfoWrapperPtr_t)));
        }
        // The size hint comes from the tile, so rows take the tile's size.
        if (index.isValid() && role == Qt::SizeHintRole)
        {
            if (QWidget* tile = m_view->indexWidget(index))
                return tile->sizeHint();
        }
    }
    else if (m_view->indexWidget(index) != nullptr)
        m_view->setIndexWidget(index, nullptr);
    return QVariant();
}
