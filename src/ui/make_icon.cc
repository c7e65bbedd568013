// Build-time tool: writes the program's icon file, one image per size given, drawn by the code
// that draws the tray icon. make-icon OUT.ico SIZE...
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "ui/icon.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make-icon OUT.ico SIZE...\n";
    return 2;
  }
  std::vector<std::pair<int, std::string>> images;
  for (int i = 2; i < argc; i++) {
    int n = std::stoi(argv[i]);
    images.emplace_back(n, zelk::ui::circlePNG(zelk::ui::kIdleColour, n));
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << zelk::ui::iconFile(images);
  out.close();
  if (!out) {
    std::cerr << "make-icon: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
