// An unmodified C++ program linked against the C++ library, for its shim.
#include "cxx_library.h"

#include <cstdio>

int main() {
  const int values[] = {1, 2, 3, 4};
  std::printf("greet -> %d\n", vt::greet(4));
  std::printf("sum -> %ld\n", vt::sum(values, 4));
  const int first = vt::Counter::next();
  const int second = vt::Counter::next();
  std::printf("counter -> %d, %d\n", first, second);
  std::printf("square -> %d sides\n", vt::sidesOfASquare());
  return 0;
}
