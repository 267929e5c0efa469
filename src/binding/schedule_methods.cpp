// EncTypeX.func4 (key schedule) and EncTypeX.func5 (index draw) on
// interpreter objects, driving the core in cipher.h where that is
// unobservable.
// Python.h comes first: it sets the platform feature macros.
#include "binding/dispatch.h"
#include "binding/methods.h"
#include "binding/ops.h"

#include <varkel/cipher.h>

namespace varkel {
namespace {

using cipher::kPermutationSize;
using cipher::kTableSize;

void too_many_values(Py_ssize_t expected) {
  PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
}

void need_more_values(Py_ssize_t got) {
#ifdef VARKEL_PY3
  PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 3, got %zd)", got);
#else
  PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", got,
               got == 1 ? "" : "s");
#endif
}

// The iterator of a draw's result. Python 3's unpacking names what cannot
// be iterated in its own words.
Ref iterate_result(PyObject* r) {
  Ref it = Ref::steal(PyObject_GetIter(r));
#ifdef VARKEL_PY3
  if (!it && PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(r)->tp_iter &&
      !PySequence_Check(r)) {
    PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(r)->tp_name);
  }
#endif
  return it;
}

// Unpacks a draw's result into exactly three values. An exact tuple or list
// is judged by its length; anything else is iterated, with one more item
// asked for after the third to find surplus ones.
bool unpack3(PyObject* r, Ref out[3]) {
  if (PyTuple_CheckExact(r) || PyList_CheckExact(r)) {
    const Py_ssize_t n = Py_SIZE(r);
    if (n != 3) {
      if (n > 3)
        too_many_values(3);
      else
        need_more_values(n);
      return false;
    }
    PyObject** items = PyTuple_CheckExact(r) ? &PyTuple_GET_ITEM(r, 0) : &PyList_GET_ITEM(r, 0);
    for (int k = 0; k < 3; ++k) out[k] = Ref::borrow(items[k]);
    return true;
  }
  Ref it = iterate_result(r);
  if (!it) return false;
  for (int k = 0; k < 3; ++k) {
    out[k] = Ref::steal(PyIter_Next(it.get()));
    if (!out[k]) {
      if (!PyErr_Occurred()) need_more_values(k);
      return false;
    }
  }
  Ref extra = Ref::steal(PyIter_Next(it.get()));
  if (extra) {
    too_many_values(3);
    return false;
  }
  return !PyErr_Occurred();
}

// ---- func4 -------------------------------------------------------------------

// The native schedule applies when the draws are the module's own and the
// core cannot fail: a table of at least 261 bytes, an identifier of its own
// holding at least idlen bytes. True when it was taken (and done).
bool schedule_natively(PyObject* self, PyObject* encxkey, PyObject* id, PyObject* idlen) {
  if (!resolves_to_own(self, kFunc5)) return false;
  long n;
  if (!exact_int(idlen, &n) || n < 1) return false;
  if (!PyByteArray_CheckExact(encxkey) || !PyByteArray_CheckExact(id) || encxkey == id)
    return false;
  if (PyByteArray_GET_SIZE(encxkey) < static_cast<Py_ssize_t>(kTableSize) ||
      PyByteArray_GET_SIZE(id) < n)
    return false;
  cipher::schedule(bytes_of(encxkey), bytes_of(id), static_cast<std::size_t>(n));
  return true;
}

PyObject* func4_generic(PyObject* self, PyObject* encxkey, PyObject* id, PyObject* idlen) {
  using namespace ops;
  for (long i = 0; i < static_cast<long>(kPermutationSize); ++i) {
    Ref v = integer(i);
    if (!v || !store(encxkey, v.get(), v.get())) return nullptr;
  }
  Ref n1 = Ref::borrow(cint(kC0));
  Ref n2 = Ref::borrow(cint(kC0));
  for (long i = static_cast<long>(kPermutationSize) - 1; i >= 0; --i) {
    Step func5;
    if (!func5.fetch(self, kFunc5)) return nullptr;
    Ref iv = integer(i);
    if (!iv) return nullptr;
    PyObject* args[] = {encxkey, iv.get(), id, idlen, n1.get(), n2.get()};
    Ref r = Ref::steal(func5.call(args, 6));
    if (!r) return nullptr;
    Ref drawn[3];
    if (!unpack3(r.get(), drawn)) return nullptr;
    PyObject* t1 = drawn[0].get();
    n1 = drawn[1];
    n2 = drawn[2];
    Ref t2 = item(encxkey, iv.get());
    if (!t2) return nullptr;
    Ref moved = item(encxkey, t1);
    if (!moved || !store(encxkey, iv.get(), moved.get())) return nullptr;
    if (!store(encxkey, t1, t2.get())) return nullptr;
  }
  // The state cells, in order: K[256..259] from K[1], K[3], K[5], K[7], and
  // K[260] from K[n1 & 255].
  const struct {
    Const cell;
    long from;
  } sources[] = {{kCellI, 1}, {kCellJ, 3}, {kCellK, 5}, {kCellPlain, 7}};
  for (const auto& s : sources) {
    Ref from = integer(s.from);
    if (!from) return nullptr;
    Ref v = item(encxkey, from.get());
    if (!v || !store(encxkey, cint(s.cell), v.get())) return nullptr;
  }
  Ref index = band(n1.get(), cint(kC255));
  if (!index) return nullptr;
  Ref v = item(encxkey, index.get());
  if (!v || !store(encxkey, cint(kCellCoded), v.get())) return nullptr;
  Py_RETURN_NONE;
}

// ---- func5 -------------------------------------------------------------------

// The native draw applies to exact bytearrays and exact ints that keep every
// read inside the identifier: 0 <= n2 < idlen <= len(id), 1 <= cnt < 2**31.
// True when it was taken, with the drawn tuple (or NULL and MemoryError) in
// *result.
bool draw_natively(PyObject* encxkey, PyObject* cnt, PyObject* id, PyObject* idlen, PyObject* n1,
                   PyObject* n2, Ref* result) {
  long c, len, a, b;
  if (!exact_int(cnt, &c) || !exact_int(idlen, &len) || !exact_int(n1, &a) || !exact_int(n2, &b))
    return false;
  if (c < 1 || c > 0x7fffffffL || len < 1 || b < 0 || b >= len) return false;
  if (!PyByteArray_CheckExact(encxkey) || !PyByteArray_CheckExact(id) ||
      PyByteArray_GET_SIZE(encxkey) < static_cast<Py_ssize_t>(kPermutationSize) ||
      PyByteArray_GET_SIZE(id) < len)
    return false;
  std::uint64_t run = static_cast<std::uint64_t>(static_cast<unsigned long>(a) & 255u);
  std::size_t pos = static_cast<std::size_t>(b);
  std::uint64_t tmp = 0;
  cipher::draw_index(bytes_of(encxkey), static_cast<std::uint64_t>(c), bytes_of(id),
                     static_cast<std::size_t>(len), run, pos, tmp);
  *result =
      Ref::steal(Py_BuildValue("(kkn)", static_cast<unsigned long>(tmp),
                               static_cast<unsigned long>(run), static_cast<Py_ssize_t>(pos)));
  return true;
}

PyObject* func5_generic(PyObject* encxkey, PyObject* cnt, PyObject* id, PyObject* idlen,
                        PyObject* n1_in, PyObject* n2_in) {
  using namespace ops;
  Ref mask = Ref::borrow(cint(kC1));
  int more = compare(cnt, cint(kC1), Py_GT);
  if (more < 0) return nullptr;
  for (unsigned long pass = 1; more; ++pass) {
    if (!ops::signals_checked(pass)) return nullptr;
    Ref shifted = lshift(mask.get(), cint(kC1));
    if (!shifted) return nullptr;
    mask = add(shifted.get(), cint(kC1));
    if (!mask) return nullptr;
    more = compare(mask.get(), cnt, Py_LT);
    if (more < 0) return nullptr;
  }
  Ref n1 = Ref::borrow(n1_in);
  Ref n2 = Ref::borrow(n2_in);
  Ref tmp = Ref::borrow(cint(kC0));
  for (unsigned long pass = 1;; ++pass) {
    if (!ops::signals_checked(pass)) return nullptr;
    Ref index = band(n1.get(), cint(kC255));
    if (!index) return nullptr;
    Ref k = item(encxkey, index.get());
    if (!k) return nullptr;
    Ref v = item(id, n2.get());
    if (!v) return nullptr;
    n1 = add(k.get(), v.get());
    if (!n1) return nullptr;
    n2 = add(n2.get(), cint(kC1));
    if (!n2) return nullptr;
    const int wrap = compare(n2.get(), idlen, Py_GE);
    if (wrap < 0) return nullptr;
    if (wrap) {
      n2 = Ref::borrow(cint(kC0));
      n1 = add(n1.get(), idlen);
      if (!n1) return nullptr;
    }
    tmp = band(n1.get(), mask.get());
    if (!tmp) return nullptr;
    if (pass > 11) {
      tmp = mod(tmp.get(), cnt);
      if (!tmp) return nullptr;
    }
    const int again = compare(tmp.get(), cnt, Py_GT);
    if (again < 0) return nullptr;
    if (!again) break;
  }
  return PyTuple_Pack(3, tmp.get(), n1.get(), n2.get());
}

}  // namespace

PyObject* py_func4(PyObject* const* a) {
  PyObject *self = a[0], *encxkey = a[1], *id = a[2], *idlen = a[3];
  const int none = ops::compare(idlen, cint(kC1), Py_LT);
  if (none < 0) return nullptr;
  if (none) Py_RETURN_NONE;
  if (schedule_natively(self, encxkey, id, idlen)) Py_RETURN_NONE;
  return func4_generic(self, encxkey, id, idlen);
}

PyObject* py_func5(PyObject* const* a) {
  PyObject *encxkey = a[1], *cnt = a[2], *id = a[3], *idlen = a[4], *n1 = a[5], *n2 = a[6];
  const int zero = ops::compare(cnt, cint(kC0), Py_EQ);
  if (zero < 0) return nullptr;
  if (zero) return PyTuple_Pack(3, cint(kC0), n1, n2);
  // A negative cnt would never end the draw: every candidate stays above it.
  const int negative = ops::compare(cnt, cint(kC0), Py_LT);
  if (negative < 0) return nullptr;
  if (negative) {
    PyErr_SetString(PyExc_ValueError, "cnt must not be negative");
    return nullptr;
  }
  Ref drawn;
  if (draw_natively(encxkey, cnt, id, idlen, n1, n2, &drawn)) return drawn.release();
  return func5_generic(encxkey, cnt, id, idlen, n1, n2);
}

}  // namespace varkel
