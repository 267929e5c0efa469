"""Hostile objects, and the differential call of a method made with them:
the library of the hostile suite (test_hostile), the binding fuzz driver
(fuzz_binding) and their runs in sub-interpreters (test_subinterpreters).

one_call(module, method, seed, index) draws, from one seeded generator, the
arguments of a method (None, booleans, small, negative and huge integers,
floats, byte strings, unicode, bytearrays and bytearray subclasses, lists and
tuples of mixed values, iterators, objects whose hooks raise or return odd
values), the shape of the call (positional, keywords of every shape, bound,
unbound or through the raw function), sometimes replaced steps on the
instance or its class, and the clock, and makes the call. The arguments are
built from the recipe afresh for each module, so check_call gives one set to
the extension module and another to the pure-Python model, and checks that:

* the module neither crashes nor raises SystemError: it returns, or raises
  one of the interpreter's ordinary exceptions or the hostile objects' own;
* the outcome is the model's: the same exception type (and message, except
  for argument-binding errors, whose wording a Python function cannot share),
  or an equal result;
* every argument, and everything inside it, holds what the model's copy
  holds, and every hostile object saw the same hook calls in the same order:
  a shortcut that is not unobservable shows up here.

A failure names the seed and the index of its call; reproduce(method, seed,
index) replays that one call.
"""

from __future__ import print_function

import operator
import re
import types
import random
import sys
import warnings

import fixtures
import impls
import pymodel
from fixtures import (INT_TYPES, NO_TIME, PY3, ByteArraySub, IntSub, byte, installed_clock,
                      long_int, text)

PARAMS = {
    '__init__': ('self',),
    'decrypt': ('self', 'key', 'validate', 'data'),
    'encrypt': ('self', 'key', 'validate', 'data'),
    'init': ('self', 'encxkey', 'key', 'validate', 'data'),
    'enctypex_funcx': ('self', 'encxkey', 'key', 'validate', 'data',
                       'datalen'),
    'func4': ('self', 'encxkey', 'id', 'idlen'),
    'func5': ('self', 'encxkey', 'cnt', 'id', 'idlen', 'n1', 'n2'),
    'func6': ('self', 'encxkey', 'data', 'data_len'),
    'func7': ('self', 'encxkey', 'd'),
    'func6e': ('self', 'encxkey', 'data', 'data_len'),
    'func7e': ('self', 'encxkey', 'd'),
}
STEPS = ('init', 'enctypex_funcx', 'func4', 'func5', 'func6', 'func7',
         'func6e', 'func7e')


class Boom(Exception):
    """What the hostile objects raise."""


ALLOWED = (TypeError, ValueError, IndexError, ZeroDivisionError, NameError,
           AttributeError, KeyError, OverflowError, MemoryError, Boom)

# Odd values a hook returns instead of the right one.
ODD = {
    'len': (-1, 'x', 3.5, None, 2 ** 70, sys.maxsize, 10 ** 4),
    'getitem': (None, 256, -1, 'a', 2 ** 64, 2.5, -2 ** 70),
    'nonzero': (2, -1, 'x', 0, None),
    'index': ('x', 2.5, None, -1, 2 ** 64, 300),
    'int': ('x', None, 2 ** 80, -7),
    'radd': ('held', 'held', (1, 2), None),
}


# ---- hostile objects -------------------------------------------------------------

def _fault(obj, op):
    """Counts a hook call; returns the planned fault for this call, if any."""
    calls = obj._calls
    n = calls.get(op, 0) + 1
    calls[op] = n
    plan = obj._plan.get(op)
    if plan is not None and plan[0] == n:
        if plan[1] == 'raise':
            raise Boom('%s #%d' % (op, n))
        return plan
    return None


def _key(v):
    """A hook argument, recorded without running any hook of it."""
    if isinstance(v, slice):
        return ('slice', _key(v.start), _key(v.stop), _key(v.step))
    if isinstance(v, HNum):
        return ('hnum', v._value)
    if isinstance(v, INT_TYPES + (bool, type(None), bytes, text)):
        return (type(v).__name__, v)
    if isinstance(v, float):
        return ('float', repr(v))
    return (type(v).__name__,)


def _hook(op, real):
    """A hook that logs its call and its arguments, fails as planned (raises,
    or returns the planned odd value) and otherwise does what real does."""
    def hook(self, *args):
        self._log.append((op,) + tuple(_key(a) for a in args))
        f = _fault(self, op)
        if f:
            return f[2]
        return real(self, *args)
    hook.__name__ = op
    return hook


def _start_log(obj, plan):
    obj._plan = plan
    obj._calls = {}
    obj._log = []


class _SeqHooks(object):
    """The hooks of a hostile sequence over a list, each logged and each able
    to raise or return an odd value at a planned call."""

    def __init__(self, items, plan, held=None):
        self._items = list(items)
        _start_log(self, plan)
        self._held = held

    __len__ = _hook('len', lambda self: len(self._items))
    __getitem__ = _hook('getitem', lambda self, i: self._items[i])
    __setitem__ = _hook('setitem', lambda self, i, v: self._items.__setitem__(i, v))
    __nonzero__ = __bool__ = _hook('nonzero', lambda self: bool(self._items))
    __iter__ = _hook('iter', lambda self: iter(list(self._items)))

    def __radd__(self, other):
        self._log.append(('radd', _key(other)))
        f = _fault(self, 'radd')
        if f:
            return f[2] if f[2] != 'held' else self._held
        return NotImplemented

    def _snapshot(self, memo):
        return ('seq', type(self).__name__, [snap(x, memo) for x in self._items],
                self._log, snap(self._held, memo))


class HSeq(_SeqHooks):
    """A new-style sequence."""


# (on Python 3, where every class is a new-style one, a second class of the
# same hooks)
HSeqClassic = fixtures.classic_class('HSeqClassic', (), dict(
    (k, v) for k, v in _SeqHooks.__dict__.items()
    if not k.startswith('__dict') and k != '__weakref__'))


class HBytes(bytearray):
    """A bytearray whose item, length, truth and iteration hooks are logged
    and may fail; the bytes live in the bytearray itself."""

    def __init__(self, data, plan):
        bytearray.__init__(self, data)
        _start_log(self, plan)

    __len__ = _hook('len', bytearray.__len__)
    __getitem__ = _hook('getitem', bytearray.__getitem__)
    __setitem__ = _hook('setitem', bytearray.__setitem__)
    __nonzero__ = __bool__ = _hook('nonzero', lambda self: bytearray.__len__(self) > 0)
    __iter__ = _hook('iter', bytearray.__iter__)

    def _snapshot(self, memo):
        return ('hbytes', memoryview(self).tobytes(), self._log)


class HList(list):
    """A list whose iteration (as unpacking uses it) is logged and may fail."""

    def __init__(self, items, plan):
        list.__init__(self, items)
        _start_log(self, plan)

    __iter__ = _hook('iter', list.__iter__)
    __getitem__ = _hook('getitem', list.__getitem__)

    def _snapshot(self, memo):
        return ('hlist', [snap(x, memo) for x in list.__iter__(self)],
                self._log)


class HIter(object):
    """An iterator over a list that may fail at a planned item."""

    def __init__(self, items, plan):
        self._items = list(items)
        self._plan = plan
        self._calls = {}
        self._log = []

    def __iter__(self):
        return self

    def next(self):
        self._log.append(('next',))
        f = _fault(self, 'next')
        if f:
            return f[2]
        if not self._items:
            raise StopIteration
        return self._items.pop(0)
    __next__ = next

    def _snapshot(self, memo):
        return ('hiter', [snap(x, memo) for x in self._items], self._log)


def _num_op(name, reflected=False):
    fn = getattr(operator, name)

    def op(self, other):
        self._log.append((name, reflected, _key(other)))
        _fault(self, 'arith')
        a, b = self._value, (other._value if isinstance(other, HNum) else other)
        if not isinstance(b, INT_TYPES):
            return NotImplemented
        return fn(b, a) if reflected else fn(a, b)
    return op


def _cmp_op(name):
    fn = getattr(operator, name)

    def op(self, other):
        self._log.append((name, _key(other)))
        _fault(self, 'cmp')
        b = other._value if isinstance(other, HNum) else other
        return fn(self._value, b)
    return op


class HNum(object):
    """A number-like object: index, integer conversion, comparisons and
    arithmetic, each logged and able to fail."""

    def __init__(self, value, plan):
        self._value = value
        self._plan = plan
        self._calls = {}
        self._log = []

    def __index__(self):
        self._log.append(('index',))
        f = _fault(self, 'index')
        if f:
            return f[2]
        return self._value

    def __int__(self):
        self._log.append(('int',))
        f = _fault(self, 'int')
        if f:
            return f[2]
        return self._value

    def __nonzero__(self):
        self._log.append(('nonzero',))
        return bool(self._value)
    __bool__ = __nonzero__

    def __hash__(self):
        return hash(self._value)

    def _snapshot(self, memo):
        return ('hnum', self._value, self._log)


for _name in ('add', 'and', 'xor', 'mul', 'mod', 'lshift', 'sub', 'or'):
    _slot = _name if _name not in ('and', 'or') else _name + '_'
    setattr(HNum, '__%s__' % _name, _num_op(_slot))
    setattr(HNum, '__r%s__' % _name, _num_op(_slot, reflected=True))
for _name in ('lt', 'le', 'gt', 'ge', 'eq', 'ne'):
    setattr(HNum, '__%s__' % _name, _cmp_op(_name))


class Clock(fixtures.Clock):
    """The shared clock, with the value 'raise' for a clock that raises."""

    def time(self):
        if self.value == 'raise':
            self.value = Boom('clock')
        return fixtures.Clock.time(self)

    def _snapshot(self, memo):
        return ('clock', snap(self.value, memo), self.calls)


class Counter(object):
    """Call counter of a replaced step."""

    def __init__(self):
        self.calls = 0

    def _snapshot(self, memo):
        return ('counter', self.calls)


class Collider(object):
    """A namespace key of the same hash as a name: looking the name up in
    that namespace compares the two, which calls __eq__. Each comparison is
    counted; at a planned one the collider acts on the call's objects
    (shrinks, grows or replaces an argument, deletes a step from a class,
    sets an instance attribute, raises); it answers `answer`."""

    def __init__(self, name, act, answer=False):
        self._hash = hash(name)
        self.act = act      # act(nth) runs at every comparison
        self.answer = answer
        self.calls = 0
        self.armed = True
        self.in_class = False   # set when placed in a class's namespace

    def __hash__(self):
        return self._hash

    def __eq__(self, other):
        if not self.armed:
            return False
        self.calls += 1
        self.act(self.calls)
        return self.answer

    def __ne__(self, other):
        return not self.__eq__(other)

    def _snapshot(self, memo):
        if self.in_class and PY3:
            # Python 3 caches what a class's lookup found, in one cache for
            # all the interpreter's lookups: how often a key there is
            # compared depends on what else was looked up since (and on
            # 3.11 and later on the lookups of the specialising interpreter),
            # not on the steps
            return ('collider', 'in a class')
        return ('collider', self.calls)


def place_first(namespace, collider, value, name):
    """Puts collider into namespace so that a lookup of name meets it before
    the entry of name itself, if any."""
    collider.armed = False
    held = namespace.pop(name, MISSING)
    namespace[collider] = value
    if held is not MISSING:
        namespace[name] = held
    collider.armed = True


MISSING = object()


def class_with_collider(name, bases, namespace, collider, value, step):
    """A new class of namespace, with collider placed first for step (see
    place_first). Python 3 shows a class's namespace only through a read-only
    proxy, so there the collider goes in before the class is made; making
    it copies the namespace, which must not count as a comparison."""
    if not PY3:
        cls = fixtures.classic_class(name, bases, namespace)
        collider.in_class = True
        place_first(cls.__dict__, collider, value, step)
        return cls
    namespace = dict(namespace)
    collider.in_class = True
    place_first(namespace, collider, value, step)
    collider.armed = False
    with warnings.catch_warnings():
        # Python 3.13 warns of a key that is no string
        warnings.simplefilter('ignore', RuntimeWarning)
        cls = type(name, bases, namespace)
    collider.armed = True
    return cls


def drop_attribute(cls, name):
    """Removes name from the class's own namespace, if it is there."""
    if not PY3:
        cls.__dict__.pop(name, None)
        return
    try:
        delattr(cls, name)
    except AttributeError:
        pass


def colliding_instance(module, name, act, where='instance', answer=False):
    """An instance of EncTypeX (or of a subclass) whose lookups of name meet
    a Collider acting through act(nth), in the instance's namespace or in
    the subclass's."""
    collider = Collider(name, act, answer)
    if where == 'instance':
        inst = module.EncTypeX()
        place_first(inst.__dict__, collider, 1, name)
    else:
        inst = class_with_collider('Sub', (module.EncTypeX,), {}, collider, 1,
                                   name)()
    return inst, collider


def at_first(fn):
    """A collider action that runs fn once, at the first comparison."""
    def act(n):
        if n == 1:
            fn()
    return act


# ---- snapshots ---------------------------------------------------------------

def snap(obj, memo):
    """A plain-data picture of obj and everything inside it, taken without
    running any of its hooks; mutable objects seen before are referred to by
    their first position, so aliasing is part of the picture."""
    t = type(obj)
    if obj is None or t is bool or t in INT_TYPES:
        return obj
    if t is float:
        return ('float', repr(obj))
    if t in (bytes, text):
        return (t.__name__, obj)
    oid = id(obj)
    if oid in memo:
        return ('same', memo[oid][0])
    memo[oid] = (len(memo), obj)  # keeps obj alive while ids are compared
    if isinstance(obj, SNAPSHOT_TYPES):
        return obj._snapshot(memo)
    if isinstance(obj, bytearray):
        return (t.__name__, memoryview(obj).tobytes())
    if isinstance(obj, list):
        return (t.__name__, [snap(x, memo) for x in list.__iter__(obj)])
    if isinstance(obj, tuple):
        return (t.__name__, [snap(x, memo) for x in tuple.__iter__(obj)])
    if isinstance(obj, INT_TYPES):
        return (t.__name__, int.__int__(obj) if isinstance(obj, int)
                else long_int(obj))
    return (t.__name__,)


SNAPSHOT_TYPES = (_SeqHooks, HSeqClassic, HBytes, HList, HIter, HNum, Clock,
                  Counter, Collider)


# ---- recipes ---------------------------------------------------------------------
#
# A recipe is a tuple naming what to build; build() makes a fresh object from
# it, so that the module and the model each get their own.

def build(r, ctx):
    kind = r[0]
    if kind == 'val':
        return r[1]
    if kind == 'ba':
        return bytearray(r[1])
    if kind == 'str':
        return bytes(r[1])
    if kind == 'uni':
        return text(r[1])
    if kind == 'list':
        return [build(x, ctx) for x in r[1]]
    if kind == 'tuple':
        return tuple(build(x, ctx) for x in r[1])
    if kind == 'iter':
        return iter([build(x, ctx) for x in r[1]])
    if kind == 'hiter':
        return HIter([build(x, ctx) for x in r[1]], r[2])
    if kind == 'hseq':
        cls = HSeqClassic if r[3] else HSeq
        held = bytearray(r[4]) if r[4] is not None else None
        return cls([build(x, ctx) for x in r[1]], r[2], held)
    if kind == 'hbytes':
        return HBytes(r[1], r[2])
    if kind == 'pbytes':
        return ByteArraySub(r[1])
    if kind == 'hlist':
        return HList([build(x, ctx) for x in r[1]], r[2])
    if kind == 'hnum':
        return HNum(r[1], r[2])
    if kind == 'intsub':
        return IntSub(r[1])
    if kind == 'alias':
        return ctx['built'][r[1]]
    raise AssertionError('unknown recipe %r' % (r,))


def rnd_bytes(rng, n):
    return bytes(bytearray(rng.randrange(256) for _ in range(n)))


def plan(rng, ops):
    """A fault plan: usually none, else one hook failing at one call."""
    if rng.random() < 0.45:
        return {}
    op = rng.choice(ops)
    nth = rng.choice((1, 1, 2, 3, rng.randrange(1, 40), rng.randrange(1, 600)))
    if rng.random() < 0.5 or op not in ODD:
        return {op: (nth, 'raise')}
    return {op: (nth, 'odd', rng.choice(ODD[op]))}


def odd_value(rng):
    return rng.choice((
        ('val', None), ('val', True), ('val', False), ('val', 0), ('val', -1),
        ('val', 256), ('val', 300), ('val', 2 ** 63), ('val', 2 ** 64),
        ('val', -2 ** 70), ('val', 10 ** 30), ('val', long_int(5)), ('val', 0.0),
        ('val', 2.5), ('val', -1.5), ('val', 1e300), ('val', float('nan')),
        ('val', b'a'), ('val', b''), ('val', u'b'), ('val', ()), ('list', []),
        ('intsub', rng.randrange(256)), ('hnum', rng.randrange(256),
                                         plan(rng, ('index', 'arith', 'cmp'))),
    ))


def element(rng, value):
    """A sequence item: the byte itself, mostly."""
    x = rng.random()
    if x < 0.9:
        return ('val', value)
    if x < 0.94:
        return ('intsub', value)
    if x < 0.97:
        return ('hnum', value, plan(rng, ('index', 'arith', 'cmp')))
    return odd_value(rng)


def shape(rng, data, text=True):
    """The bytes `data` presented as one of the byte sequence kinds."""
    x = rng.random()
    ints = list(bytearray(data))
    if x < 0.5:
        return ('ba', data)
    if x < 0.58:
        return ('list', [element(rng, v) for v in ints])
    if x < 0.62:
        return ('tuple', [element(rng, v) for v in ints])
    if x < 0.68 and text:
        return ('str', data)
    if x < 0.7 and text:
        return ('uni', data.decode('latin-1'))
    if x < 0.78:
        return ('hbytes', data, plan(rng, ('len', 'getitem', 'setitem',
                                           'nonzero', 'iter')))
    if x < 0.82:
        return ('pbytes', data)
    if x < 0.9:
        p = plan(rng, ('len', 'getitem', 'setitem', 'nonzero', 'iter', 'radd'))
        if 'radd' in p:  # concatenation asks once
            p = {'radd': (1,) + p['radd'][1:]}
        return ('hseq', [element(rng, v) for v in ints], p,
                rng.random() < 0.4,
                rnd_bytes(rng, rng.randrange(0, 40)) if 'radd' in p else None)
    if x < 0.94:
        return ('hiter', [element(rng, v) for v in ints], plan(rng, ('next',)))
    if x < 0.97:
        return ('iter', [('val', v) for v in ints])
    return ('hlist', [element(rng, v) for v in ints], plan(rng, ('iter',
                                                                  'getitem')))


def anything(rng):
    x = rng.random()
    if x < 0.5:
        return odd_value(rng)
    return shape(rng, rnd_bytes(rng, rng.choice((0, 1, 3, 8, 20))))


# A few valid tables and messages, made once with the model.
def _scheduled(id_bytes):
    t = bytearray(261)
    pymodel.EncTypeX().func4(t, bytearray(id_bytes), len(id_bytes))
    return bytes(t)


TABLES = [_scheduled(s) for s in (b'challeng', b'x', b'\x00' * 8, b'k3y!k3y!')]


def table(rng):
    x = rng.random()
    if x < 0.35:
        t = rng.choice(TABLES)
    elif x < 0.5:
        t = b'\x00' * 261
    elif x < 0.6:
        # a permutation with state cells that coincide
        p = list(range(256))
        rng.shuffle(p)
        base = rng.randrange(256)
        t = bytes(bytearray(p)) + bytes(bytearray(
            rng.choice((base, (base + 1) % 256, rng.randrange(256)))
            for _ in range(5)))
    elif x < 0.7:
        t = rng.choice(TABLES)[:rng.choice((0, 200, 256, 257, 258, 260))]
    elif x < 0.75:
        t = rng.choice(TABLES) + rnd_bytes(rng, rng.randrange(1, 10))
    else:
        return anything(rng) if rng.random() < 0.3 else \
            shape(rng, rng.choice(TABLES), text=False)
    if rng.random() < 0.85:
        return ('ba', t)
    return shape(rng, t)


def key_like(rng, least=1):
    n = rng.choice((least, least, least + 1, 3, 8, 9, 16, 23, 30, 0))
    return shape(rng, rnd_bytes(rng, n))


def message(rng):
    x = rng.random()
    if x < 0.75:
        header_len = rng.choice((2, 3, 7, 7, 7, rng.randrange(2, 40)))
        data_start = rng.choice((0, 1, 16, 16, rng.randrange(0, 30)))
        m = [byte((header_len - 2) ^ 236)] + [rnd_bytes(rng, header_len - 2)] + \
            [byte(data_start ^ 234), rnd_bytes(rng, data_start),
             rnd_bytes(rng, rng.choice((0, 1, 5, 30)))]
        m = b''.join(m)
        if rng.random() < 0.2:  # cut short
            m = m[:rng.randrange(len(m) + 1)]
    elif x < 0.85:
        m = rng.choice((b'\xec\xea', b'\xec\xea\x01', b'\xec', b'', b'\xec\xeb',
                        b'\xff' + b'\x00' * 9))
    else:
        m = rnd_bytes(rng, rng.choice((1, 2, 5, 23, 40)))
    return shape(rng, m)


def small_int(rng, near=None):
    x = rng.random()
    if near is not None and x < 0.5:
        return ('val', near + rng.choice((-1, 0, 0, 0, 1)))
    if x < 0.75:
        return ('val', rng.choice((0, 1, 2, 7, 8, 8, 255, -1, -3, 16, 261)))
    if x < 0.85:
        v = rng.randrange(-3, 40)
        return rng.choice((('val', long_int(v)), ('intsub', v),
                           ('hnum', v, plan(rng, ('index', 'arith', 'cmp',
                                                  'int')))))
    return odd_value(rng)


def recipe_len(r):
    """The length the built object of recipe r will have, where known."""
    if r[0] in ('ba', 'str', 'uni', 'hbytes', 'pbytes', 'list', 'tuple',
                'hseq', 'hlist', 'iter', 'hiter'):
        return len(r[1])
    return None


def count_for(rng, other):
    """A count (data_len, datalen, idlen) near the length of another argument."""
    n = recipe_len(other)
    if n is not None and rng.random() < 0.7:
        return small_int(rng, near=n)
    return small_int(rng)


def args_for(rng, method):
    """Recipes of the parameters after self."""
    if method == '__init__':
        return []
    if method in ('decrypt', 'encrypt'):
        key = key_like(rng)
        validate = key_like(rng, least=8)
        data = message(rng) if method == 'decrypt' else \
            shape(rng, rnd_bytes(rng, rng.choice((0, 1, 3, 5, 40, 40))))
        args = [key, validate, data]
    elif method == 'init':
        args = [table(rng), key_like(rng), key_like(rng, least=8),
                message(rng)]
    elif method == 'enctypex_funcx':
        data = shape(rng, rnd_bytes(rng, rng.choice((0, 1, 16, 16, 30))))
        args = [table(rng), key_like(rng), key_like(rng, least=8), data,
                count_for(rng, data)]
    elif method == 'func4':
        ident = key_like(rng, least=8)
        n = recipe_len(ident)
        idlen = ('val', rng.randrange(1, n + 1)) if n and rng.random() < 0.5 \
            else count_for(rng, ident)
        args = [table(rng), ident, idlen]
    elif method == 'func5':
        ident = key_like(rng, least=1)
        idlen = count_for(rng, ident)
        cnt = rng.choice((small_int(rng), ('val', rng.randrange(0, 256)),
                          ('val', rng.choice((2 ** 31 - 1, 2 ** 31, 2 ** 40,
                                              10 ** 20)))))
        n2 = ('val', rng.randrange(0, max(1, recipe_len(ident) or 1))) \
            if rng.random() < 0.7 else small_int(rng)
        n1 = ('val', rng.randrange(0, 600)) if rng.random() < 0.7 else \
            small_int(rng)
        args = [table(rng), cnt, ident, idlen, n1, n2]
    elif method in ('func6', 'func6e'):
        data = shape(rng, rnd_bytes(rng, rng.choice((0, 1, 2, 10, 40))))
        args = [table(rng), data, count_for(rng, data)]
    else:  # func7, func7e
        d = ('val', rng.randrange(256)) if rng.random() < 0.6 else \
            small_int(rng)
        args = [table(rng), d]
    # Now and then any argument is anything, or the same object as another.
    for i in range(len(args)):
        x = rng.random()
        if x < 0.08:
            args[i] = anything(rng)
        elif x < 0.12 and i > 0:
            args[i] = ('alias', rng.randrange(i))
    if method == 'func5' and not endless_safe(args[1]):
        # cnt above every integer (a string, a sequence) grows the mask
        # forever, in the model as in the module
        args[1] = ('val', 3)
    return args


def endless_safe(r):
    if r[0] == 'val':
        return not isinstance(r[1], (bytes, text, tuple, list))
    return r[0] in ('intsub', 'hnum')


# ---- replaced steps and the instance --------------------------------------------

CONSTS = (None, 0, 255, 300, -1, 'x', 2.5, 2 ** 64)


def step_behaviour(rng, step):
    x = rng.random()
    if x < 0.45:
        return ('delegate',)
    if x < 0.7:
        return ('raise_at', rng.choice((1, 2, 5, rng.randrange(1, 300))))
    if step == 'func5' and x < 0.9:
        return (rng.choice(('as_list', 'as_hlist', 'as_gen', 'short', 'long',
                            'noniter', 'bad_t1')),)
    if step in ('init', 'enctypex_funcx') and x < 0.9:
        return ('returns', rng.choice((('ba', b'abc'), ('list', []),
                                       ('ba', b''), ('val', None))))
    return ('returns', ('val', rng.choice(CONSTS)))


def make_step(cls, step, behaviour, counter, ctx, bound):
    """The replacement of `step`: a function of the positional arguments the
    caller passes (bound: with self first, as a method)."""
    real = cls.__dict__[step]
    kind = behaviour[0]

    def replacement(*a):
        counter.calls += 1
        call = a if bound else (ctx['self'],) + a
        if kind == 'delegate':
            return real(*call)
        if kind == 'raise_at':
            if counter.calls == behaviour[1]:
                raise Boom('%s call %d' % (step, counter.calls))
            return real(*call)
        if kind == 'returns':
            return build(behaviour[1], ctx)
        r = real(*call)
        if kind == 'as_list':
            return list(r)
        if kind == 'as_hlist':
            return HList(r, {})
        if kind == 'as_gen':
            return (x for x in r)
        if kind == 'short':
            return r[:2]
        if kind == 'long':
            return r + (0,)
        if kind == 'noniter':
            return 5
        if kind == 'bad_t1':
            return (300 if r[0] % 2 else -1,) + r[1:]
        raise AssertionError(kind)
    return replacement


def self_recipe(rng):
    x = rng.random()
    if x < 0.12:
        return collide_recipe(rng)
    if x < 0.45:
        return ('plain',)
    steps = rng.sample(STEPS, rng.choice((1, 1, 2)))
    overrides = [(s, step_behaviour(rng, s)) for s in steps]
    if x < 0.65:
        return ('attr', overrides)
    if x < 0.8:
        return ('sub', overrides)
    if x < 0.85:
        return ('mixin', overrides)
    if x < 0.9:
        return ('newstyle', overrides)
    if x < 0.94:
        return ('getattr_sub',)
    return ('foreign', rng.choice((('val', None), ('val', 5), ('other',))))


COLLIDE_WHERE = ('instance', 'sub', 'mixin', 'own', 'own_sub')
COLLIDE_ACTIONS = ('count', 'count', 'shrink', 'grow', 'replace', 'raise',
                   'delstep', 'setattr')


def collide_recipe(rng):
    """A colliding key for a step (or another name) in the instance's
    namespace or one of its classes', and what its __eq__ does."""
    name = rng.choice(STEPS + STEPS + ('decrypt', 'funcx', 'range'))
    where = rng.choice(COLLIDE_WHERE)
    act = rng.choice(COLLIDE_ACTIONS)
    if PY3 and where != 'instance':
        # what a key in a class's namespace does at its nth comparison
        # depends on Python 3's cache of class lookups (see Collider)
        act = 'count'
    nth = rng.choice((1, 1, 2, rng.randrange(1, 300)))
    target = rng.randrange(6)
    answer = rng.random() < 0.15
    return ('collide', name, where, act, nth, target, answer,
            rng.choice(STEPS))


def collide_action(r, ctx, holder):
    """The __eq__ action of collide recipe r, acting at its planned call."""
    act, nth, target, step = r[3], r[4], r[5], r[7]

    def run(n):
        if n != nth or act == 'count':
            return
        if act == 'raise':
            raise Boom('collider')
        if act == 'delstep':
            for c in holder['classes']:
                drop_attribute(c, step)
            return
        if act == 'setattr':
            holder['inst'].__dict__[step] = 5
            return
        built = ctx['built']
        t = built[target] if target < len(built) else holder['inst']
        try:
            if act == 'shrink':
                del t[2:]
            elif act == 'grow':
                t.extend(bytearray(100000) if isinstance(t, bytearray)
                         else [0] * 1000)
            else:
                t[:] = bytearray(b'\x05' * 300) if isinstance(t, bytearray) \
                    else [5] * 300
        except (TypeError, AttributeError, ValueError, IndexError, Boom):
            pass
    return run


def build_colliding(r, cls, ctx):
    """An instance whose step lookups meet the collider of recipe r."""
    name, where, answer = r[1], r[2], r[6]
    holder = {'classes': []}
    collider = Collider(name, collide_action(r, ctx, holder), answer)
    own = cls.__dict__.get(name)
    if PY3 and where == 'own':
        # no code of Python 3 can put a key that is no string into the
        # namespace of a class made already: a subclass that names the
        # step again stands in for it
        where = 'own_sub'
    value = (lambda *a: 'found')
    if where in ('instance', 'own'):
        sub = cls
    elif where == 'mixin':
        mixin = class_with_collider('Mixin', (), {}, collider, value, name)
        sub = fixtures.classic_class('Mixed', (mixin, cls), {})
        holder['classes'].append(mixin)
    else:
        # a subclass that names the step again, as the class's own function
        sub = class_with_collider('Sub', (cls,), {} if own is None or
                                  where == 'sub' else {name: own},
                                  collider, value, name)
        holder['classes'].append(sub)
    inst = sub()
    holder['inst'] = inst
    ctx['self'] = inst
    if where == 'instance':
        place_first(inst.__dict__, collider, value, name)
    elif where == 'own':
        ctx['restore'] = (cls, dict(cls.__dict__), collider)
        collider.in_class = True
        place_first(cls.__dict__, collider, value, name)
    return inst, [collider]


def restore_class(ctx):
    """Puts back a class namespace that a collider was placed in."""
    saved = ctx.pop('restore', None)
    if saved is not None:
        target, contents, collider = saved
        collider.armed = False
        target.__dict__.clear()
        target.__dict__.update(contents)


def build_self(r, cls, ctx):
    """The instance (or foreign object) a call goes through, and the
    counters of its replaced steps."""
    kind = r[0]
    counters = []
    if kind == 'plain':
        return cls(), counters
    if kind == 'collide':
        return build_colliding(r, cls, ctx)
    if kind == 'getattr_sub':
        sub = fixtures.classic_class('G', (cls,), {
            '__getattr__': lambda self, name: Boom('no ' + name)})
        return sub(), counters
    if kind == 'foreign':
        if r[1] == ('other',):
            other = fixtures.classic_class('Other', (), {})()
            return other, counters
        return r[1][1], counters
    overrides = r[1]
    if kind == 'attr':
        inst = cls()
        ctx['self'] = inst
        for step, behaviour in overrides:
            c = Counter()
            counters.append(c)
            setattr(inst, step, make_step(cls, step, behaviour, c, ctx, False))
        return inst, counters
    namespace = {}
    for step, behaviour in overrides:
        c = Counter()
        counters.append(c)
        namespace[step] = make_step(cls, step, behaviour, c, ctx, True)
    if kind == 'sub':
        sub = fixtures.classic_class('Sub', (cls,), namespace)
    elif kind == 'mixin':
        mixin = fixtures.classic_class('Mixin', (), namespace)
        sub = fixtures.classic_class('Mixed', (mixin, cls), {})
    else:
        sub = type('NewStyle', (cls, object), namespace)
    inst = sub()
    ctx['self'] = inst
    return inst, counters


# ---- the clock ------------------------------------------------------------------------

def clock_recipe(rng):
    x = rng.random()
    if x < 0.6:
        return ('clock', ('val', rng.choice((0, 1, 10, 1234567890, 2 ** 31,
                                             -5, 255))))
    if x < 0.7:
        return ('clock', rng.choice((
            ('val', 1.5e9 + 0.75), ('val', -2.5), ('val', 2 ** 80),
            ('val', float('nan')), ('val', float('inf')), ('val', '12'),
            ('val', 'abc'), ('val', None), ('intsub', 77), ('hnum', 99, plan(rng, ('int',))),
            ('val', 'raise'))))
    if x < 0.8:
        return ('mutator', rng.randrange(3))
    return rng.choice((('missing',), ('no_time_attr',)))


def clock_for(r, ctx):
    """What the clock of recipe r installs as the module global `time`:
    a Clock, a module without a `time` function, or NO_TIME for none."""
    kind = r[0]
    if kind == 'missing':
        return NO_TIME
    if kind == 'no_time_attr':
        return types.ModuleType('notime')
    if kind == 'clock':
        return Clock(build(r[1], ctx))

    def mutate():
        # changes the caller's argument while the call runs
        target = ctx['built'][r[1]] if r[1] < len(ctx['built']) else None
        try:
            if isinstance(target, (bytearray, list)):
                target[0:0] = [7, 7]
                target[-1:] = []
            elif isinstance(target, _SeqHooks):
                target._items.append(1)
        except Boom:
            pass
    return Clock(1000, mutate)


# ---- calls ---------------------------------------------------------------------

def call_shape(rng, method):
    """How the call is made: the road to the function, and which arguments go
    by keyword. Returns (road, npos_after_self, kw_plan)."""
    road = rng.choice(('bound',) * 6 + ('unbound', 'raw'))
    params = PARAMS[method]
    n = len(params) - 1
    x = rng.random()
    if x < 0.65:
        return road, n, ()
    if x < 0.8:
        k = rng.randrange(0, n + 1)
        return road, k, ('rest',)
    if x < 0.83:
        return road, rng.randrange(0, n + 1), ('rest', 'unicode')
    if x < 0.86:
        return road, rng.randrange(0, n + 1), ('rest', 'drop_one')
    if x < 0.89:
        return road, rng.randrange(0, n + 1), ('rest', 'extra')
    if x < 0.92:
        return road, rng.randrange(1, n + 1) if n else 0, ('rest', 'dup')
    if x < 0.95:
        return road, rng.randrange(0, n + 1), ('rest', 'nonstring')
    if x < 0.98:
        return road, n + rng.choice((-1, 1, 2)), ()
    return road, n + 1, ('rest', 'self_kw')


def arrange(method, road, npos, kw_plan, values, self_obj):
    """Positional tuple and keyword dict for one call; the function is
    called with self first for the raw and unbound roads. Also returns
    whether the call binds."""
    names = PARAMS[method][1:]
    values = list(values)
    while len(values) < npos:
        values.append(None)  # surplus positional arguments
    pos = values[:npos]
    kw = {}
    binds = npos == len(names)
    if 'rest' in kw_plan:
        rest = list(zip(names[npos:], values[npos:len(names)]))
        binds = True
        if 'drop_one' in kw_plan and rest:
            rest.pop(len(rest) // 2)
            binds = False
        for name, v in rest:
            kw[name if 'unicode' not in kw_plan else text(name)] = v
        if 'extra' in kw_plan:
            kw['size'] = 8
            binds = False
        if 'dup' in kw_plan and npos:
            kw[names[0]] = values[0]
            binds = False
        if 'nonstring' in kw_plan:
            kw[1] = 2
            binds = False
        if 'self_kw' in kw_plan:
            kw['self'] = self_obj
            binds = False
        if npos > len(names):
            binds = False
    return pos, kw, binds


def one_call(module, method, seed, index):
    """Runs call `index` of `method` on `module`; returns the outcome and the
    snapshot of every object involved."""
    rng = random.Random('%s/%d/%d' % (method, seed, index))
    cls = module.EncTypeX
    arg_recipes = args_for(rng, method)
    sr = self_recipe(rng)
    road, npos, kw_plan = call_shape(rng, method)
    cr = clock_recipe(rng)

    ctx = {'built': [], 'self': None}
    for r in arg_recipes:
        ctx['built'].append(build(r, ctx))
    self_obj, counters = build_self(sr, cls, ctx)
    clock = clock_for(cr, ctx)
    with installed_clock(module, clock, raw=True):
        pos, kw, binds = arrange(method, road, npos, kw_plan, ctx['built'],
                                 self_obj)
        watched = callers_objects(method, arg_recipes, cr, sr)
        before = [content(ctx['built'][i]) for i in watched]
        try:
            try:
                # fetching the method may meet a colliding key too
                if method == '__init__':
                    if road == 'raw':
                        fn, pos = cls.__dict__['__init__'], [self_obj] + pos
                    else:
                        fn = cls
                elif road == 'bound':
                    fn = getattr(self_obj, method, None) if not isinstance(
                        self_obj, (int, type(None))) else None
                    if fn is None:  # a foreign self: go through the raw function
                        fn, pos = cls.__dict__[method], [self_obj] + pos
                elif road == 'unbound':
                    fn, pos = getattr(cls, method), [self_obj] + pos
                else:
                    fn, pos = cls.__dict__[method], [self_obj] + pos
                result = fn(*pos, **kw)
                outcome = ('ok',)
            except Exception as e:
                result = None
                outcome = ('raised', e)
        finally:
            restore_class(ctx)
    if not isinstance(clock, Clock):
        clock = None    # nothing of its own to picture
    changed = [i for i, b in zip(watched, before)
               if content(ctx['built'][i]) != b]
    memo = {}
    state = [snap(o, memo) for o in ctx['built']]
    state.append([snap(c, memo) for c in counters])
    state.append(snap(clock, memo))
    if outcome[0] == 'ok':
        outcome = ('ok', snap(result, memo))
    return (outcome, state, binds, changed,
            (arg_recipes, sr, road, npos, kw_plan, cr))


# The caller's key, challenge and message, which these methods never change.
CALLERS_OBJECTS = {'decrypt': (0, 1, 2), 'encrypt': (0, 1, 2),
                   'init': (1, 2, 3)}


def callers_objects(method, recipes, clock, self_recipe):
    """Positions of the arguments that must hold the same bytes after the
    call, whatever it raised: not iterators (reading them uses them up), not
    objects shared with another argument, and none when the clock or a
    colliding key itself changes the caller's objects during the call."""
    if clock[0] == 'mutator' or self_recipe[0] == 'collide':
        return []
    shared = set(r[1] for r in recipes if r[0] == 'alias')
    return [i for i in CALLERS_OBJECTS.get(method, ())
            if recipes[i][0] not in ('alias', 'iter', 'hiter')
            and i not in shared]


def content(obj):
    """The values an object holds, without its hook log."""
    if isinstance(obj, bytearray):
        return memoryview(obj).tobytes()
    if isinstance(obj, (_SeqHooks, HSeqClassic)):
        return [content(x) for x in obj._items]
    if isinstance(obj, (list, tuple)):
        return [content(x) for x in list(tuple.__iter__(obj)
                                         if isinstance(obj, tuple)
                                         else list.__iter__(obj))]
    if isinstance(obj, HNum):
        return ('hnum', obj._value)
    return snap(obj, {})


# Wordings that differ for a reason outside the module: object addresses;
# Python code reports a missing global as "global name", and surplus values
# to unpack without the count the module adds; the interpreter's
# refusal of an unbound call names a Python function as "decrypt()" but any
# other callable by its type.
_WORDING = [
    (re.compile(r' at 0x[0-9a-f]+'), ''),
    (re.compile(r'^global name '), 'name '),
    (re.compile(r'^too many values to unpack \(expected 3\)$'),
     'too many values to unpack'),
    (re.compile(r'^unbound method (varkel\.function object|\w+\(\))'),
     'unbound method'),
]


def describe(outcome, binds):
    if outcome[0] == 'ok':
        return outcome
    e = outcome[1]
    message = None
    if binds:
        message = str(e)
        for pattern, replacement in _WORDING:
            message = pattern.sub(replacement, message)
    return ('raised', type(e).__name__, message)


class Totals(object):
    calls = 0
    raised = 0


def check_call(test, method, seed, index):
    out_v, state_v, binds, changed, recipe = one_call(
        impls.get_impl('varkel'), method, seed, index)
    out_m, state_m, _, _, _ = one_call(pymodel, method, seed, index)
    Totals.calls += 1
    where = ('%s call %d (seed %d): reproduce(%r, %d, %d)\nrecipe: %r'
             % (method, index, seed, method, seed, index, recipe))
    if out_v[0] == 'raised':
        Totals.raised += 1
        e = out_v[1]
        test.assertFalse(isinstance(e, SystemError), '%s\nSystemError: %s'
                         % (where, e))
        test.assertTrue(isinstance(e, ALLOWED), '%s\nunexpected %s: %s'
                        % (where, type(e).__name__, e))
    test.assertEqual(describe(out_v, binds), describe(out_m, binds), where)
    if sys.version_info >= (3, 14):
        state_v, state_m = _uncounted(state_v), _uncounted(state_m)
    test.assertEqual(state_v, state_m, where)
    test.assertEqual(changed, [], '%s\nthe caller\'s objects changed' % where)


def _uncounted(state):
    """state without the counts of its colliders. From 3.14 the specialising
    interpreter also compares the keys of an instance's namespace at times of
    its own (how often depends on what that line of code met before), so
    Python code's count is no count of the steps; the module's own count is
    checked by the CollidingKeys tests."""
    if isinstance(state, tuple) and len(state) == 2 and state[0] == 'collider':
        return ('collider',)
    if isinstance(state, (list, tuple)):
        return type(state)(_uncounted(s) for s in state)
    return state


def reproduce(method, seed, index):
    """Prints both outcomes and states of one call."""
    for module in (impls.get_impl('varkel'), pymodel):
        outcome, state, binds, changed, recipe = one_call(module, method,
                                                          seed, index)
        print(module.__name__, describe(outcome, binds))
        print('   ', state)
        print('    changed:', changed)
    print('recipe', recipe)
