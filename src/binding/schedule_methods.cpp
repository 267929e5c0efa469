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

// Surplus values. From 3.14 the interpreter adds how many there are when
// the object is an exact tuple, list or dict (read once the fourth value is
// found); r is then that object, otherwise null.
void too_many_values(Steps& s, PyObject* r) {
#if PY_VERSION_HEX >= 0x030E0000
  if (r && (PyTuple_CheckExact(r) || PyList_CheckExact(r) || PyDict_CheckExact(r))) {
    const Py_ssize_t n = PyDict_CheckExact(r) ? PyDict_Size(r) : Py_SIZE(r);
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected 3, got %zd)", n);
    return s.raised();
  }
#else
  (void)r;
#endif
  PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 3)");
  s.raised();
}

void need_more_values(Steps& s, Py_ssize_t got) {
#ifdef VARKEL_PY3
  PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 3, got %zd)", got);
#else
  PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", got,
               got == 1 ? "" : "s");
#endif
  s.raised();
}

// The iterator of a draw's result. Python 3's unpacking names what cannot
// be iterated in its own words.
Ref iterate_result(Steps& s, PyObject* r) {
  Ref it = s.take(PyObject_GetIter(r));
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
void unpack_sequence(Steps& s, PyObject* r, Ref out[3]) {
  const Py_ssize_t n = Py_SIZE(r);
  if (n > 3) return too_many_values(s, r);
  if (n < 3) return need_more_values(s, n);
  PyObject** items = PyTuple_CheckExact(r) ? &PyTuple_GET_ITEM(r, 0) : &PyList_GET_ITEM(r, 0);
  for (int k = 0; k < 3; ++k) out[k] = Ref::borrow(items[k]);
}

void unpack_iterated(Steps& s, PyObject* r, Ref out[3]) {
  Ref it = iterate_result(s, r);
  for (int k = 0; k < 3 && !s.failed(); ++k) {
    out[k] = Ref::steal(PyIter_Next(it.get()));
    if (out[k]) continue;
    if (PyErr_Occurred()) return s.raised();
    return need_more_values(s, k);
  }
  if (s.failed()) return;
  Ref extra = Ref::steal(PyIter_Next(it.get()));
  if (extra) return too_many_values(s, r);
  if (PyErr_Occurred()) s.raised();
}

void unpack3(Steps& s, const Ref& r, Ref out[3]) {
  if (s.failed()) return;
  if (PyTuple_CheckExact(r.get()) || PyList_CheckExact(r.get()))
    unpack_sequence(s, r.get(), out);
  else
    unpack_iterated(s, r.get(), out);
}

// ---- func4 -------------------------------------------------------------------

// The native schedule applies when the draws are the module's own and the
// core cannot fail: a table of at least 261 bytes, an identifier of its own
// holding at least idlen bytes.
Road schedule_natively(ModuleState& st, PyObject* self, PyObject* encxkey, PyObject* id,
                       PyObject* idlen) {
  if (!resolves_to_own(st, self, kFunc5)) return Road::not_taken();
  Held held(encxkey, id);
  long n;
  if (!exact_int(idlen, &n) || n < 1) return Road::not_taken();
  if (!PyByteArray_CheckExact(encxkey) || !PyByteArray_CheckExact(id) || encxkey == id)
    return Road::not_taken();
  if (size_of(encxkey) < kTableSize || PyByteArray_GET_SIZE(id) < n) return Road::not_taken();
  cipher::schedule(bytes_of(encxkey), bytes_of(id), static_cast<std::size_t>(n));
  return Road::done(Ref::borrow(Py_None));
}

// for i in range(255, -1, -1): t1, n1, n2 = self.func5(encxkey, i, id,
// idlen, n1, n2); swap encxkey[i] and encxkey[t1].
void shuffle_steps(Steps& s, PyObject* self, PyObject* encxkey, PyObject* id, PyObject* idlen) {
  Ref n1 = Ref::borrow(s.cint(kC0));
  Ref n2 = Ref::borrow(s.cint(kC0));
  for (long i = static_cast<long>(kPermutationSize) - 1; i >= 0 && !s.failed(); --i) {
    FetchedStep func5 = s.fetch(self, kFunc5);
    Ref iv = s.integer(i);
    Ref drawn[3];
    unpack3(s, s.call(func5, {encxkey, iv, id, idlen, n1, n2}), drawn);
    const Ref& t1 = drawn[0];
    n1 = drawn[1];
    n2 = drawn[2];
    Ref t2 = s.item(encxkey, iv);
    s.store(encxkey, iv, s.item(encxkey, t1));
    s.store(encxkey, t1, t2);
  }
  // The state cells, in order: K[256..259] from K[1], K[3], K[5], K[7], and
  // K[260] from K[n1 & 255].
  const struct {
    Const cell;
    long from;
  } sources[] = {{kPosI, 1}, {kPosJ, 3}, {kPosK, 5}, {kPosPlain, 7}};
  for (const auto& c : sources)
    s.store(encxkey, s.cint(c.cell), s.item(encxkey, s.integer(c.from)));
  Ref index = s.band(n1, s.cint(kC255));
  s.store(encxkey, s.cint(kPosCoded), s.item(encxkey, index));
}

PyObject* func4_generic(Steps& s, PyObject* self, PyObject* encxkey, PyObject* id,
                        PyObject* idlen) {
  for (long i = 0; i < static_cast<long>(kPermutationSize) && !s.failed(); ++i) {
    Ref v = s.integer(i);
    s.store(encxkey, v, v);
  }
  shuffle_steps(s, self, encxkey, id, idlen);
  return s.none();
}

// ---- func5 -------------------------------------------------------------------

// The native draw applies to exact bytearrays and exact ints that keep every
// read inside the identifier: 0 <= n2 < idlen <= len(id), 1 <= cnt < 2**31.
// Done with the drawn tuple.
Road draw_natively(PyObject* encxkey, PyObject* cnt, PyObject* id, PyObject* idlen, PyObject* n1,
                   PyObject* n2) {
  Held held(encxkey, id);
  long c, len, a, b;
  if (!exact_int(cnt, &c) || !exact_int(idlen, &len) || !exact_int(n1, &a) || !exact_int(n2, &b))
    return Road::not_taken();
  if (c < 1 || c > 0x7fffffffL || len < 1 || b < 0 || b >= len) return Road::not_taken();
  if (!PyByteArray_CheckExact(encxkey) || !PyByteArray_CheckExact(id) ||
      size_of(encxkey) < kPermutationSize || PyByteArray_GET_SIZE(id) < len)
    return Road::not_taken();
  std::uint64_t run = static_cast<std::uint64_t>(static_cast<unsigned long>(a) & 255u);
  std::size_t pos = static_cast<std::size_t>(b);
  std::uint64_t tmp = 0;
  cipher::draw_index(bytes_of(encxkey), static_cast<std::uint64_t>(c), bytes_of(id),
                     static_cast<std::size_t>(len), run, pos, tmp);
  // A tuple is an object the cyclic collector tracks: its making may run a
  // collection, and finalisers with it, which must find nothing held.
  held.let_go();
  return Road::done(
      Ref::steal(Py_BuildValue("(kkn)", static_cast<unsigned long>(tmp),
                               static_cast<unsigned long>(run), static_cast<Py_ssize_t>(pos))));
}

// mask = 1; while mask < cnt: mask = (mask << 1) + 1
Ref mask_steps(Steps& s, PyObject* cnt) {
  Ref mask = Ref::borrow(s.cint(kC1));
  bool more = s.test(cnt, Py_GT, s.cint(kC1));
  for (unsigned long pass = 1; more && s.signals_checked(pass); ++pass) {
    mask = s.add(s.lshift(mask, s.cint(kC1)), s.cint(kC1));
    more = s.test(mask, Py_LT, cnt);
  }
  return mask;
}

PyObject* func5_generic(Steps& s, PyObject* encxkey, PyObject* cnt, PyObject* id, PyObject* idlen,
                        PyObject* n1_in, PyObject* n2_in) {
  Ref mask = mask_steps(s, cnt);
  Ref n1 = Ref::borrow(n1_in), n2 = Ref::borrow(n2_in), tmp = Ref::borrow(s.cint(kC0));
  for (unsigned long pass = 1; s.signals_checked(pass); ++pass) {
    Ref k = s.item(encxkey, s.band(n1, s.cint(kC255)));
    Ref v = s.item(id, n2);
    n1 = s.add(k, v);
    n2 = s.add(n2, s.cint(kC1));
    if (s.test(n2, Py_GE, idlen)) {
      n2 = Ref::borrow(s.cint(kC0));
      n1 = s.add(n1, idlen);
    }
    tmp = s.band(n1, mask);
    if (pass > 11) tmp = s.mod(tmp, cnt);
    if (!s.test(tmp, Py_GT, cnt)) break;
  }
  return s.result(s.tuple(tmp, n1, n2));
}

}  // namespace

PyObject* py_func4(ModuleState& st, PyObject* const* a) {
  PyObject *self = a[0], *encxkey = a[1], *id = a[2], *idlen = a[3];
  Steps s(st);
  if (s.test(idlen, Py_LT, cint(st, kC1)) || s.failed()) return s.none();
  Road road = schedule_natively(st, self, encxkey, id, idlen);
  if (road.taken()) return road.result();
  return func4_generic(s, self, encxkey, id, idlen);
}

PyObject* py_func5(ModuleState& st, PyObject* const* a) {
  PyObject *encxkey = a[1], *cnt = a[2], *id = a[3], *idlen = a[4], *n1 = a[5], *n2 = a[6];
  Steps s(st);
  if (s.test(cnt, Py_EQ, cint(st, kC0)) || s.failed())
    return s.result(s.tuple(cint(st, kC0), n1, n2));
  // A negative cnt would never end the draw: every candidate stays above it.
  if (s.test(cnt, Py_LT, cint(st, kC0)) || s.failed())
    return s.fail(PyExc_ValueError, "cnt must not be negative");
  Road road = draw_natively(encxkey, cnt, id, idlen, n1, n2);
  if (road.taken()) return road.result();
  return func5_generic(s, encxkey, cnt, id, idlen, n1, n2);
}

}  // namespace varkel
