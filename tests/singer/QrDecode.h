#pragma once
// Reads QR codes out of pictures with zbar, as a phone's scanner would.
#include <QImage>
#include <string>
#include <vector>

namespace singertest
{
// Every QR code zbar finds in the picture (a white border is added around it
// and it is enlarged `scale` times without smoothing first).
std::vector<std::string> DecodeQr(const QImage& picture, int scale = 4);
}  // namespace singertest
