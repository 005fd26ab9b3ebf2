// A C++ library for its shim: free functions and a static member function,
// which a shim serves, and a class with virtual functions, whose vtable and
// typeinfo are data it cannot serve.
#pragma once

#include <cstddef>

namespace vt {

int greet(int times);
long sum(const int *values, std::size_t count);

class Counter {
public:
  static int next();
};

class Shape {
public:
  virtual ~Shape();
  virtual int sides() const = 0;
};

class Square : public Shape {
public:
  int sides() const override;
};

// Made inside the library, so that its user needs no vtable of its own.
int sidesOfASquare();

} // namespace vt
