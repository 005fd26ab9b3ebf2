// One list of streams across the namespace boundary. A stream on the program's
// list that the namespace's C library closes stays on that list after its
// block is freed, and the next stream the program opens in the same block
// turns the list into a cycle, which the program's exit then walks for ever;
// a stream of the namespace's that reaches the program's C library is refused
// as an invalid handle. So the namespace's code opens every stream through the
// program's C library, and the seed's closers close each stream in the C
// library that made it.
#pragma once

struct vek_talvo_seed_table;

namespace vek_talvo {

// Tells the seed's closers which streams belong to the C library that the
// copy of the loader behind `copy` brought into its namespace. When that C
// library is another build than the program's, whose streams its own code
// may not lay out alike, the namespace opens and closes its streams itself,
// as without the seed.
void shareStreams(void *copy, vek_talvo_seed_table &table) noexcept;

} // namespace vek_talvo
