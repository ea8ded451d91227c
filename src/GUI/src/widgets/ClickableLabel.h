#pragma once
// A label that reports a press of any mouse button. The press is not passed on,
// so it never starts a drag of a frameless parent window.
#include <QLabel>

class ClickableLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ClickableLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
