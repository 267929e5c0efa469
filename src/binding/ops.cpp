#include "binding/ops.h"

namespace varkel {

#ifndef VARKEL_PY3
namespace {

inline bool is_index(PyObject* x) {
  return !x || PyInt_Check(x) || PyLong_Check(x) || PyIndex_Check(x);
}

}  // namespace
#endif

// As the interpreter's slice statement takes it: a type with a slice slot
// gets clipped integer bounds, any other a slice object through indexing.
// Python 3 has no slice slot: every slice is indexing with a slice object.
Ref Steps::slice(Arg u, PyObject* lo, PyObject* hi) {
  if (failed_) return Ref();
#ifndef VARKEL_PY3
  PySequenceMethods* sq = Py_TYPE(u.p)->tp_as_sequence;
  if (sq && sq->sq_slice && is_index(lo) && is_index(hi)) {
    Py_ssize_t ilow = 0, ihigh = PY_SSIZE_T_MAX;
    if (!_PyEval_SliceIndex(lo, &ilow) || !_PyEval_SliceIndex(hi, &ihigh)) return take(nullptr);
    return take(PySequence_GetSlice(u.p, ilow, ihigh));
  }
#endif
  Ref s = take(PySlice_New(lo, hi, nullptr));
  return item(u, s);
}

}  // namespace varkel
