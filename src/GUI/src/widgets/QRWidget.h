#pragma once
// Paints a text as a QR code (libqrencode, 8-bit mode, level L). Modules are
// whole pixels and the symbol is centred, so a phone's camera reads it at
// any widget size.
#include <QString>
#include <QWidget>

class QRWidget : public QWidget
{
    Q_OBJECT
public:
    explicit QRWidget(QWidget* parent = nullptr);

    void SetText(QString text);
    QString Text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text = QStringLiteral("Hello QR");
};
