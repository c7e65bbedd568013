#include "app/main.h"

int main(int argc, char** argv) {
  return zelk::app::Main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
