// The program. Its start-up comes with the main window.
#include <cstdio>

int main() {
  std::puts("Quillmere: the main window is not built yet.");
  return 0;
}
