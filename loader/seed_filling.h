/* Fills the table of a seed opened into a new namespace. */
#pragma once

#include "seed/seed_table.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Points every slot at the program's function of that name; 0 when one of
   them is nowhere to be found (dlerror says which). */
int vek_talvo_fill_seed(struct vek_talvo_seed_table *table);

#ifdef __cplusplus
}
#endif
