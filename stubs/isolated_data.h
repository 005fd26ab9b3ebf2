// A library opened in an isolated namespace reads and writes the program's
// copies of the data objects that its shim serves: see isolated_data.cpp.
#pragma once

namespace vek_talvo {

// Points the references of the library behind `library`, just opened in a
// namespace other than the base one, to its own objects that this module
// serves at the copies that the program uses. Does nothing in a module that
// serves no data.
__attribute__((visibility("hidden"))) void bindServedData(void *library) noexcept;

} // namespace vek_talvo
