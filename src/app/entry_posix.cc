#include <malloc.h>

#include "app/main.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Before any thread: GStreamer starts a dozen short-lived threads for each WebRTC
  // session, and glibc would give each an extra heap whose freed memory it keeps
  // (about 3.5 MB more private memory after every screen session). Two heaps are
  // plenty for this program's threads.
  mallopt(M_ARENA_MAX, 2);
#endif
  return zelk::app::Main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
