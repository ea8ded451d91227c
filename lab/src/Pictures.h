#pragma once
// Pictures the lab serves, drawn here with QPainter (never read from a file):
// the same request always gives the same PNG.
#include <string>

namespace Lab
{
enum class PictureKind
{
    Avatar,   // round face on a coloured square
    Cover,    // channel cover, 214 x 180
    Gift,     // gift badge, size by prefix
    Bubble,   // chat-bubble badge
    Icon,     // mission and other small icons
    Banner,   // wide banner with its title
};

// PNG bytes; label is drawn on covers, gifts and banners; size is the edge of
// square pictures (ignored by covers and banners).
std::string DrawPicture(PictureKind kind, const std::string& key, const std::string& label, int size);
}  // namespace Lab
