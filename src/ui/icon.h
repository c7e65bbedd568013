// The tray's icon images: a filled circle with a soft edge and a white middle,
// as an RGBA PNG and wrapped in a one-image icon file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zelk::ui {

struct RGB {
  uint8_t r, g, b;
};

inline constexpr RGB kIdleColour{43, 108, 212};    // blue
inline constexpr RGB kActiveColour{232, 74, 31};   // orange
inline constexpr int kIconSize = 32;

// An n×n 8-bit RGBA PNG (colour type 6, not premultiplied).
std::string circlePNG(RGB colour, int n);

// rgba: n×n pixels, rows top to bottom, 4 bytes each, not premultiplied.
// Linux: libpng; Windows: the system's imaging codecs.
std::string encodePNG(const std::vector<uint8_t>& rgba, int n);

// A .ico file holding png as its one image of size×size pixels.
std::string pngToICO(const std::string& png, int size);

// A .ico file of several PNG images, each with its size in pixels (the program's icon group).
std::string iconFile(const std::vector<std::pair<int, std::string>>& images);

// The tray's circle in every size the notification area asks for from 100 % to 400 % (its
// small-icon size: 16 to 64 pixels), drawn at each size rather than scaled; kIconSize first,
// the one image the Linux tray takes.
std::string trayIconFile(RGB colour);

}  // namespace zelk::ui
