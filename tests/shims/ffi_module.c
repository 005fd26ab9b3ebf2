/* A module linked against libffi, opened in a local scope. libffi tells a
   float passed as a variadic argument (which C promotes) by its address:
   that fails as a bad argument type only if the library and the module see
   one ffi_type_float. */
#include <ffi.h>
#include <stdio.h>

__attribute__((visibility("default"))) void vt_ffi_module_report(void) {
  ffi_cif cif;
  ffi_type *arguments[2] = {&ffi_type_pointer, &ffi_type_float};
  printf("ffi_prep_cif_var with a float variadic -> %d\n",
         (int)ffi_prep_cif_var(&cif, FFI_DEFAULT_ABI, 1, 2, &ffi_type_sint, arguments));
}
