/* Where each port's resolver finds the fields of struct StubSet
   (stub_table.h, which checks them) that its first calls read without
   calling out. Included by the resolvers' assembler and by C++ alike. */
#ifndef VEK_TALVO_STUB_SET_FIELDS_H
#define VEK_TALVO_STUB_SET_FIELDS_H

#define STUB_SET_SLOTS 16   /* int32: the slots, from this field */
#define STUB_SET_HANDLE 24  /* the library, published last (release) */
#define STUB_SET_OFFSETS 48 /* int32: the functions' offsets, from this field */
#define STUB_SET_BASE 56    /* the load address; 1 or 0: serve none here */

#endif
