#include "src/GUI/src/common/CommonDialog.h"

#include "src/GUI/src/log/Logger.h"
#include "ui_CommonDialog.h"

CommonDialog::CommonDialog(QWidget* parent, bool showClose)
    : DragableFramelessDialog(parent), ui(new Ui::CommonDialog), m_showClose(showClose)
{
    ui->setupUi(this);
    if (m_showClose)
        connect(ui->closeButton, &QPushButton::clicked, this, &CommonDialog::OnCancelButtonClicked);
    ui->closeButton->setVisible(m_showClose);
}

CommonDialog::~CommonDialog()
{
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "CommonDialog dtor");
}

void CommonDialog::SetContentWidget(QWidget* content)
{
    ui->verticalLayout_4->addWidget(content);
    connect(content, SIGNAL(okButtonClicked()), this, SLOT(OnOkButtonClicked()));
    connect(content, SIGNAL(cancelButtonClicked()), this, SLOT(OnCancelButtonClicked()));
}

void CommonDialog::SetTitle(QString title) { ui->title->setText(title); }

void CommonDialog::OnCancelButtonClicked()
{
    // Without a close button the content cannot back out: only its OK ends the box.
    if (m_showClose)
        done(0);
}

void CommonDialog::OnOkButtonClicked() { done(1); }
