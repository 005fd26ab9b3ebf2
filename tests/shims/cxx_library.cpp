/*
 * Answers with small values that are easy to check; only the counter keeps state between calls.
 */
#include "cxx_library.h"

namespace vt {

int greet(int times) { return times * 10 + 1; }

long sum(const int *values, std::size_t count) {
  long total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    total += values[i];
  }
  return total;
}

int Counter::next() {
  static int count;
  return ++count;
}

// Defined out of line, which puts Shape's vtable in this object.
Shape::~Shape() = default;
int Square::sides() const { return 4; }

int sidesOfASquare() {
  const Square square;
  const Shape &shape = square;
  return shape.sides();
}

} // namespace vt
