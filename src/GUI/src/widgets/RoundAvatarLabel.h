#pragma once
// A label that shows a picture scaled to its content area and cut to a circle
// (a square area gives a circle; a wider one a rounded rectangle). Used for
// the broadcaster's card, the online users and the gift banners.
#include <QLabel>
#include <QPixmap>
#include <QString>

class RoundAvatarLabel : public QLabel
{
    Q_OBJECT
public:
    explicit RoundAvatarLabel(QWidget* parent = nullptr);

    // Keeps the margins for the content area and applies them to the label.
    void setContentsMargins(int left, int top, int right, int bottom);

    // Loads the file and shows it round; false (label unchanged) when the file
    // gives no picture. `grey` shows it in shades of grey.
    bool SetPixmap(QString path, bool grey = false);
    // False (label unchanged) for a null picture.
    bool SetPixmap(QPixmap pixmap, bool grey = false);

private:
    int m_left = 0;
    int m_top = 0;
    int m_right = 0;
    int m_bottom = 0;
};
