// The assembler source of a shim's data objects, written after its stubs in
// the same file: each object in the kind of section the library keeps it
// in, with its bytes and its references.
#pragma once

#include "read/data_objects.h"

#include <ostream>
#include <vector>

namespace vek_talvo {

// GNU assembler source for x86-64. A reference to a stub uses the local
// label .Lstub_<index> that the stubs' source defines. Written to `out` as
// it goes: a large library's text is many times the size of its data.
void writeDataSource(std::ostream &out, const std::vector<DataObject> &objects);

} // namespace vek_talvo
