// The reference for orv.exe's start-up under Wine: a C++ hello-world built the
// same way (mingw-w64, static runtimes).
#include <iostream>

int main() {
  std::cout << "hello\n";
  return 0;
}
