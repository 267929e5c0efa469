/* Routes the interpreter's object allocator to malloc, so that the address
   sanitizer guards every object and buffer on its own. scripts/run-sanitized
   builds it and preloads it into the Python processes of its asan part. */
#include <stdlib.h>
void *PyObject_Malloc(size_t n) { return malloc(n ? n : 1); }
void *PyObject_Realloc(void *p, size_t n) { return realloc(p, n ? n : 1); }
void PyObject_Free(void *p) { free(p); }
