/*
 * Implements the streaming settings dialog's content: a publishing server page, a camera and
 * quality page, a microphone and loopback page, and a list of users banned from the sub-channel.
 * Everything outside the widget is reached through SettingLinks; the one-argument constructor uses
 * SettingLinks::Program(), and an unset streaming link falls back to the manager singleton. The
 * camera preview starts when the video label is shown and stops when it is hidden or the widget is
 * destroyed, and m_previewAttached pairs each stop with a start. Each Apply copies the stored
 * setting, changes only its own page's fields, writes it back and emits okButtonClicked. Ban-list
 * handlers may be called on another thread and repost themselves to the GUI thread before touching
 * the table.
 */
#include "src/GUI/src/setting/SettingWidget.h"

#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QTableWidget>

#include "src/GUI/src/common/CommonDialog.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyGui.h"
#include "src/GUI/src/preview/FilterInterface.h"
#include "src/GUI/src/res/UiText.h"
#include "src/logic/data/BannedUserWrapper.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/streaming/StreamingManager.h"
#include "ui_SettingWidget.h"

namespace
{
enum Page
{
    kServerPage = 0,
    kVideoPage = 1,
    kAudioPage = 2,
    kBanPage = 3,
};

enum BanColumn
{
    kTickColumn = 0,
    kIdColumn = 1,
    kNameColumn = 2,
};
constexpr int kTickColumnWidth = 40;
}  // namespace

// Runs the dialog modally and returns the result of exec. The content is created with the stack
// dialog as its parent, so it goes when the dialog does.
int ShowSettingDialog(QWidget* parent, QString title)
{
    CommonDialog dialog(parent, true);
    auto* content = new SettingWidget(&dialog);
    dialog.SetContentWidget(content);
    dialog.SetTitle(title);
    // The frame's designed size is larger than this fixed-size content.
    dialog.adjustSize();
    return dialog.exec();
}

SettingWidget::SettingWidget(QWidget* parent) : SettingWidget(parent, SettingLinks::Program()) {}

SettingWidget::SettingWidget(QWidget* parent, SettingLinks links)
    : QWidget(parent), ui(new Ui::SettingWidget), m_links(std::move(links))
{
    // setupUi must run first, because __InitUI reaches the ui widgets it creates.
    ui->setupUi(this);
    __InitUI();
}

SettingWidget::~SettingWidget()
{
    // The engine holds the preview by a raw pointer: detach it before it goes.
    ui->videoLabel->removeEventFilter(this);
    // Does nothing unless a preview was started; otherwise it detaches the preview's sink or
    // source before ui is deleted.
    __StopPreview();
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "SettingWidget dtor");
}

// Lets every member below call __Streaming without a null check.
ManagerNS::CStreamingManager& SettingWidget::__Streaming()
{
    return m_links.streaming ? *m_links.streaming : ManagerNS::CStreamingManager::Instance();
}

void SettingWidget::__InitUI()
{
    ui->versionLabel->setText(
        QString("version:%1.%2.%3").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionBuild));

    // The preview watches ui->videoLabel and passes true, which makes the label's size its
    // preferred frame size. It is created before this widget's own filter is installed below, so
    // __StartPreview always finds it.
    m_preview = std::make_shared<HoskUI::FilterInterface>(ui->videoLabel, true);

    const ManagerNS::StreamingSetting& setting = __Streaming().GetStreamingSetting();
    __FillVideoPage();
    // The switches show what is stored, so an Apply without a change keeps it.
    ui->mic->setChecked(setting.micEnabled != 0);
    ui->loopback->setChecked(setting.speakerEnabled != 0);
    ui->rtmpKey->setText(QString::fromStdString(setting.token));
    ui->rtmpServer->setText(QString::fromStdString(setting.server));

    m_banTable = ui->banTable;
    // The three columns are the tick box, the user id and the user name.
    m_banTable->setColumnCount(3);
    // The id and name columns share the viewport beside the tick column, inside the
    // border and beside a vertical scroll bar: halves of the outer width overflowed.
    QHeaderView* header = m_banTable->horizontalHeader();
    header->setSectionResizeMode(kTickColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(kIdColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
    m_banTable->setColumnWidth(kTickColumn, kTickColumnWidth);
    m_banTable->setHorizontalHeaderLabels({QString(), TextNS::trans("User ID"), TextNS::trans("User Name")});
    m_banTable->verticalHeader()->hide();
    // The id column is what unban sends: it is shown, never edited.
    m_banTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows are picked with the tick boxes, not by selection.
    m_banTable->setSelectionMode(QAbstractItemView::NoSelection);
    // The list is requested only when both links are set, with an empty pattern. The table stays
    // empty until ProcessBannedUserList runs.
    if (m_links.requestBannedUserList && m_links.subChannelId)
        m_links.requestBannedUserList(m_links.subChannelId(), std::wstring());

    ui->videoQualityLbl->setText(TextNS::trans("Video Quality"));
    ui->cameraLbl->setText(TextNS::trans("Camera"));
    ui->videoButton->setText(TextNS::trans("Video"));
    ui->videoApplyButton->setText(TextNS::trans("Apply"));
    ui->videoCancelButton->setText(TextNS::trans("Cancel"));
    ui->audioButton->setText(TextNS::trans("Audio"));
    ui->audioLbl->setText(TextNS::trans("Audio"));
    ui->mic->setText(TextNS::trans("Mic"));
    ui->loopback->setText(TextNS::trans("Loopback"));
    ui->audioApplyButton->setText(TextNS::trans("Apply"));
    ui->audioCancelButton->setText(TextNS::trans("Cancel"));
    ui->banLbl->setText(TextNS::trans("Select user then click unban button"));
    ui->unBanButton->setText(TextNS::trans("Unban"));
    ui->banCancelButton->setText(TextNS::trans("Cancel"));
    ui->banListButton->setText(TextNS::trans("Ban List"));

    // These four buttons act as tabs: ProcessMenuButtonClicked keeps exactly one of them checked.
    QPushButton* const menu[] = {ui->audioButton, ui->videoButton, ui->banListButton, ui->serverButton};
    for (QPushButton* button : menu)
        button->setCheckable(true);
    if (AppStartupSetting().bLabTest)
    {
        ui->serverButton->setChecked(true);
        ui->stackedWidget->setCurrentIndex(kServerPage);
    }
    else
    {
        // The publishing address comes from the service outside the lab.
        ui->serverButton->hide();
        ui->audioButton->setChecked(true);
        ui->stackedWidget->setCurrentIndex(kAudioPage);
    }
    for (QPushButton* button : menu)
        connect(button, &QPushButton::clicked, this, &SettingWidget::ProcessMenuButtonClicked);

    // This filter is installed after the preview's own filter on the same label. Qt calls the most
    // recently installed filter first, so this widget sees Show and Hide before the preview does.
    ui->videoLabel->installEventFilter(this);
}

void SettingWidget::__FillVideoPage()
{
    ManagerNS::CStreamingManager& streaming = __Streaming();
    const ManagerNS::StreamingSetting& setting = streaming.GetStreamingSetting();
    // Stays 0 when the stored camera is not listed, so the first camera is chosen. For example,
    // with cameras A, B and C and B stored, selected becomes 1, the count just before B is added.
    int selected = 0;
    // An empty result leaves both the list and the selection empty.
    if (auto cameras = streaming.GetCameraList())
    {
        for (const auto& camera : *cameras)
        {
            if (camera.id == setting.camera)
                selected = ui->videoDevices->count();
            ui->videoDevices->addItem(QString::fromStdString(camera.displayName), QString::fromStdString(camera.id));
        }
    }
    if (ui->videoDevices->count() > 0)
        ui->videoDevices->setCurrentIndex(selected);

    const auto& presets = streaming.GetResolutionList();
    for (const auto& preset : presets)
        ui->videoQuality->addItem(QString::fromStdString(preset.name));
    // The stored resolution is an index into the preset list. An out-of-range value, such as 7
    // with four presets or -1, falls back to preset 0.
    const bool known = setting.resolution >= 0 && setting.resolution < ui->videoQuality->count();
    if (ui->videoQuality->count() > 0)
        ui->videoQuality->setCurrentIndex(known ? setting.resolution : 0);
}

bool SettingWidget::eventFilter(QObject* watched, QEvent* event)
{
    // While live in the own room the engine's camera is the broadcast's: no
    // preview starts then. One started before the broadcast went live stops
    // with the page all the same (without taking the camera away).
    if (watched == ui->videoLabel && event->type() == QEvent::Show && !__BroadcastUsesCamera())
        __StartPreview();
    else if (watched == ui->videoLabel && event->type() == QEvent::Hide)
        __StopPreview();
    // Passed on: the preview watches the same label for its size and visibility.
    return QWidget::eventFilter(watched, event);
}

// Uses the camera picked in the list without storing it, so the preview shows that camera before
// Apply. The flag is set before ChangeCamera, so a later Hide or the destructor undoes the start.
void SettingWidget::__StartPreview()
{
    ManagerNS::StreamingSetting setting = __Streaming().GetStreamingSetting();
    setting.camera = ui->videoDevices->currentData().toString().toStdString();
    m_previewAttached = true;
    __Streaming().ChangeCamera(setting, m_preview);
}

// Called on every Hide and from the destructor. The flag makes a repeat call return at once, so
// each start is undone only once.
void SettingWidget::__StopPreview()
{
    if (!m_previewAttached)
        return;
    m_previewAttached = false;
    // The dialog is not modal to a go-live in progress: the own broadcast may
    // have started on the camera source the preview opened. It keeps it; only
    // the preview's sink goes.
    if (__BroadcastUsesCamera())
        __Streaming().DetachCameraSink();
    else
        __Streaming().RemoveCameraSource();
    // The next showing starts from an empty picture, not the last frame.
    m_preview->stopCapturing();
}

// Either condition alone is enough; an unset isInMyChannel link counts as false.
bool SettingWidget::__BroadcastUsesCamera()
{
    return (m_links.isInMyChannel && m_links.isInMyChannel()) || __Streaming().IsBroadcasting();
}

void SettingWidget::ProcessMenuButtonClicked()
{
    // A direct call has no sender: no page changes and every button ends up unchecked. A second
    // click on the current button, which Qt toggles off, is checked again below.
    QObject* from = sender();
    struct Entry
    {
        QPushButton* button;
        int page;
    };
    const Entry entries[] = {{ui->audioButton, kAudioPage},
                             {ui->videoButton, kVideoPage},
                             {ui->serverButton, kServerPage},
                             {ui->banListButton, kBanPage}};
    for (const Entry& entry : entries)
        if (entry.button == from)
            ui->stackedWidget->setCurrentIndex(entry.page);
    for (const Entry& entry : entries)
        entry.button->setChecked(entry.button == from);
}

// Stores the camera's id, taken from the item data rather than the shown name, together with the
// quality index. All other fields keep their stored values.
void SettingWidget::on_videoApplyButton_clicked()
{
    ManagerNS::StreamingSetting setting = __Streaming().GetStreamingSetting();
    setting.camera = ui->videoDevices->currentData().toString().toStdString();
    // With no presets this is -1, which __FillVideoPage later reads back as preset 0.
    setting.resolution = ui->videoQuality->currentIndex();
    __Streaming().SetStreamingSetting(setting);
    emit okButtonClicked();
}

void SettingWidget::on_audioApplyButton_clicked()
{
    ManagerNS::StreamingSetting setting = __Streaming().GetStreamingSetting();
    // Stored as 1 or 0, which matches the != 0 test used when the switches are filled.
    setting.micEnabled = ui->mic->isChecked() ? 1 : 0;
    setting.speakerEnabled = ui->loopback->isChecked() ? 1 : 0;
    __Streaming().SetStreamingSetting(setting);
    emit okButtonClicked();
}

void SettingWidget::on_rtmpApplyButton_clicked()
{
    ManagerNS::StreamingSetting setting = __Streaming().GetStreamingSetting();
    // Stored as UTF-8 bytes, which fromStdString in __InitUI decodes back.
    setting.token = ui->rtmpKey->text().toUtf8().toStdString();
    setting.server = ui->rtmpServer->text().toUtf8().toStdString();
    __Streaming().SetStreamingSetting(setting);
    emit okButtonClicked();
}

// Cancel only emits the signal; nothing is written to the streaming setting.
void SettingWidget::on_videoCancelButton_clicked() { emit cancelButtonClicked(); }

void SettingWidget::on_audioCancelButton_clicked() { emit cancelButtonClicked(); }

void SettingWidget::on_rtmpCancelButton_clicked() { emit cancelButtonClicked(); }

void SettingWidget::on_banCancelButton_clicked() { emit cancelButtonClicked(); }

// When called off the GUI thread, this queues itself and returns, so __FillBanTable always runs on
// the GUI thread.
void SettingWidget::ProcessBannedUserList()
{
    NOTIFY_REPOST_TO_GUI(BannedUserList);
    __FillBanTable();
}

void SettingWidget::__FillBanTable()
{
    // Each reply is the whole list of bans in force: it replaces what is shown,
    // so nobody is listed twice.
    m_banTable->setRowCount(0);
    // Without a link the table is left empty.
    if (!m_links.bannedUsers)
        return;
    const auto users = m_links.bannedUsers();
    int row = 0;
    for (const auto& user : users)
    {
        // A null entry takes no row, so row counts only the users actually added.
        if (!user)
            continue;
        const auto& info = user->GetInfo();
        m_banTable->insertRow(row);
        m_banTable->setItem(row, kTickColumn, new QTableWidgetItem());
        // The table owns each cell widget once it is set, and setRowCount(0) above removes these
        // checkboxes together with their rows.
        auto* tick = new QCheckBox(m_banTable);
        tick->setStyleSheet("QCheckBox{margin-left: 12px;}");
        m_banTable->setCellWidget(row, kTickColumn, tick);
        // The id is shown as decimal text; unban and ProcessUnBanId parse this same text back.
        m_banTable->setItem(row, kIdColumn, new QTableWidgetItem(QString::number(info.userid())));
        m_banTable->setItem(row, kNameColumn, new QTableWidgetItem(QString::fromStdString(info.username())));
        ++row;
    }
}

void SettingWidget::on_unBanButton_clicked()
{
    if (!m_links.unBanId || !m_links.subChannelId)
        return;
    // The sub-channel is read once and used for every request in the loop.
    const int subChannelId = m_links.subChannelId();
    // One request per ticked row; the rows stay until the server confirms.
    for (int row = 0; row < m_banTable->rowCount(); ++row)
    {
        auto* tick = qobject_cast<QCheckBox*>(m_banTable->cellWidget(row, kTickColumn));
        const QTableWidgetItem* idItem = m_banTable->item(row, kIdColumn);
        // Any state other than Unchecked counts as ticked, partly checked included.
        if (!tick || tick->checkState() == Qt::Unchecked || !idItem)
            continue;
        bool isNumber = false;
        // Text that is not a number, such as an empty cell, leaves isNumber false, so no request
        // is sent for that row.
        const int userId = idItem->text().toInt(&isNumber);
        if (isNumber)
            m_links.unBanId(userId, subChannelId);
    }
}

// Reposts like ProcessBannedUserList, then removes only the first row whose id matches, so a
// duplicate row stays. An id that is not in the table changes nothing.
void SettingWidget::ProcessUnBanId(int nUserId)
{
    NOTIFY_REPOST_TO_GUI(UnBanId, nUserId);
    for (int row = 0; row < m_banTable->rowCount(); ++row)
    {
        const QTableWidgetItem* idItem = m_banTable->item(row, kIdColumn);
        bool isNumber = false;
        // isNumber is tested as well because toInt returns 0 on failure, which would otherwise
        // match a user id of 0.
        if (idItem && idItem->text().toInt(&isNumber) == nUserId && isNumber)
        {
            // Returning right after the removal keeps the loop from running on with row indexes
            // that have shifted.
            m_banTable->removeRow(row);
            LOG_WRITE(LOG_LEVEL_DEBUG, "remove user id=%d from ban list", nUserId);
            return;
        }
    }
}
