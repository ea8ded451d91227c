/*
 * Paints the stored text as a QR symbol, encoding it again on every paint; SetText only stores the
 * text and schedules a repaint.
 */
#include "src/GUI/src/widgets/QRWidget.h"

#include <qrencode.h>

#include <QDebug>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <cstring>

QRWidget::QRWidget(QWidget* parent) : QWidget(parent) {}

void QRWidget::SetText(QString text)
{
    m_text = std::move(text);
    update();
}

void QRWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QByteArray bytes = m_text.toUtf8();
    QRcode* code = QRcode_encodeString(bytes.constData(), 1, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (code == nullptr)
    {
        painter.fillRect(rect(), Qt::red);
        qDebug() << "QR FAIL: " << std::strerror(errno);
        return;
    }
    painter.fillRect(rect(), Qt::white);
    // Guards the division below against a zero width.
    const int n = code->width > 0 ? code->width : 1;
    // Whole pixels per module; a widget smaller than the symbol still gets one.
    const int cell = std::max(1, std::min(width(), height()) / n);
    // The leftover pixels are split evenly around the symbol: a 200 by 200 widget and a 21-module
    // code give cell 9, a 189-pixel symbol, and left and top of 5.
    const int left = (width() - n * cell) / 2;
    const int top = (height() - n * cell) / 2;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (code->data[y * n + x] & 1)
                painter.fillRect(left + x * cell, top + y * cell, cell, cell, Qt::black);
    QRcode_free(code);
}
