"""Stand-ins and names that every suite shares, in the subset of Python that
runs on both 2.7 and 3.

Language differences first: one integer type or two, text and bytes, the
builtins module. Then the fixtures: the clock that replaces the `time` global
of varkel or the model, installed for a `with` block (installed_clock) or
for a test (ClockFixture); a bytearray subclass, an int subclass and a
clock value that is neither; an instance whose steps are its own
attributes; and the identity key table.
"""

import sys
import sysconfig
import types
import unittest

PY3 = sys.version_info[0] >= 3
# A build that runs without the interpreter lock (python3.13t and the like).
FREE_THREADED = bool(sysconfig.get_config_var('Py_GIL_DISABLED'))

# Python 3's names of two assertions, which 2.7 spells the old way.
if not hasattr(unittest.TestCase, 'assertRegex'):
    unittest.TestCase.assertRegex = unittest.TestCase.assertRegexpMatches
    unittest.TestCase.assertRaisesRegex = unittest.TestCase.assertRaisesRegexp

if PY3:
    import builtins
    long_int = int          # Python 3's one integer type
    text = str
    xrange = range
    INT_TYPES = (int,)
    buffer_view = memoryview
    classic_class = type    # every class is a new-style one
    from shutil import which
else:
    import __builtin__ as builtins  # noqa: F401
    long_int = long         # noqa: F821
    text = unicode          # noqa: F821
    xrange = xrange         # noqa: F821
    INT_TYPES = (int, long)  # noqa: F821
    buffer_view = buffer    # noqa: F821
    classic_class = types.ClassType
    from distutils.spawn import find_executable as which

MAXINT = sys.maxsize


def byte(v):
    """The byte string of the one byte v."""
    return bytes(bytearray([v]))


class Clock(object):
    """Stands in for the time module: time() returns `value`, or raises it
    when it is an exception. `effect`, if given, runs inside each read;
    `calls` counts the reads."""

    def __init__(self, value=424242, effect=None):
        self.value = value
        self.effect = effect
        self.calls = 0

    def time(self):
        self.calls += 1
        if self.effect:
            self.effect()
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value


NO_TIME = 'missing'  # as a clock: no global `time` at all
_ABSENT = object()


class installed_clock(object):
    """The one way the suites replace the clock: binds the global `time` of
    `module` (varkel, the model, builtins) to `clock` for a with block and
    puts the old binding back afterwards; the with block gets the object
    installed. A value that is no clock object (no `time` attribute) is
    wrapped in Clock(value, effect), as is any value given an effect, unless
    `raw` asks for the object itself; NO_TIME removes the global and None
    leaves it as it is."""

    def __init__(self, module, clock, effect=None, raw=False):
        self.module = module
        self.remove = isinstance(clock, str) and clock == NO_TIME
        if not raw and clock is not None and not self.remove and (
                effect is not None or not hasattr(clock, 'time')):
            clock = Clock(clock, effect)
        self.clock = clock

    def __enter__(self):
        self.saved = self.module.__dict__.get('time', _ABSENT)
        if self.remove:
            self.module.__dict__.pop('time', None)
        elif self.clock is not None:
            self.module.time = self.clock
        return self.clock

    def __exit__(self, *exc):
        if self.saved is _ABSENT:
            self.module.__dict__.pop('time', None)
        else:
            self.module.time = self.saved


class ClockFixture(object):
    """installed_clock for the rest of a test, put back at its cleanup:
    mixed into a TestCase whose `clock_module` is the module that reads the
    clock (in impls.ImplTestCase the implementation under test)."""

    clock_module = None

    def set_clock(self, clock, effect=None, module=None, raw=False):
        """Installs clock as installed_clock does; returns what it installed
        (a Clock's `calls` counts the reads)."""
        fixture = installed_clock(module if module is not None
                                  else self.clock_module, clock, effect, raw)
        self.addCleanup(fixture.__exit__, None, None, None)
        return fixture.__enter__()


class ByteArraySub(bytearray):
    """A bytearray subclass that changes nothing: exact-type shortcuts must
    not take it."""


class IntSub(int):
    """An int subclass that changes nothing: exact-type shortcuts must not
    take it."""


class LongSub(long_int):
    """A long (on Python 3 an int) subclass that changes nothing."""


class IntLike(object):
    """A clock value whose int() is no exact int or long."""

    def __init__(self, v):
        self.v = v

    def __int__(self):
        if PY3:
            # Python 3's int() makes an exact int of a subclass itself
            return int(self.v)
        if -MAXINT - 1 <= self.v <= MAXINT:
            return IntSub(self.v)
        return LongSub(self.v)


def shadowing(k, *names):
    """k, with the named steps in its own __dict__, bound to it: every call
    of one of them goes through the instance attribute."""
    for name in names:
        setattr(k, name, getattr(k, name))
    return k


def identity_table(extra=()):
    """A key table whose permutation is the identity, its five state cells
    zero, followed by the bytes of `extra`."""
    return bytearray(range(256)) + bytearray(5) + bytearray(extra)


class switching_often(object):
    """For a with block, or a test class's setUpClass and tearDownClass: the
    interpreter switches threads as often as it can."""

    def __enter__(self):
        if PY3:
            self.saved = sys.getswitchinterval()
            sys.setswitchinterval(1e-5)
        else:
            self.saved = sys.getcheckinterval()
            sys.setcheckinterval(5)
        return self

    def __exit__(self, *exc):
        if PY3:
            sys.setswitchinterval(self.saved)
        else:
            sys.setcheckinterval(self.saved)


def unpack_message(value):
    """The running interpreter's own words for `a, b, c = value` when value
    has more or fewer than three items (they change between versions)."""
    try:
        a, b, c = value
    except ValueError as e:
        return str(e)
    raise AssertionError('%r unpacks into three' % (value,))


def _sole_refcount():
    held = bytearray()
    return sys.getrefcount(held)


# What sys.getrefcount says of an object that one local variable alone holds:
# 2 (the variable and the call's argument) until 3.14, whose calls may borrow
# a local's reference.
SOLE_REFCOUNT = _sole_refcount()


class _Tee(object):
    """A text stream that keeps what is written to it and passes it on."""

    def __init__(self, stream):
        self.stream = stream
        self.parts = []

    def write(self, s):
        self.parts.append(s)
        if self.stream is not None:
            self.stream.write(s)

    def __getattr__(self, name):
        return getattr(self.stream, name)


class no_unraisable(object):
    """For a with block: fails (AssertionError, at its end) when an error was
    reported without being raised meanwhile: through sys.unraisablehook
    (3.8 and later), through sys.excepthook (what the interpreter's
    PyErr_Print calls, as for "deallocated bytearray object has exported
    buffers"), or as a SystemError or an "Exception ... ignored" written to
    sys.stderr (2.7 writes them there). What the block raises itself passes
    through unchanged."""

    def __enter__(self):
        self.reports = []
        self.saved_unraisable = getattr(sys, 'unraisablehook', None)
        if self.saved_unraisable is not None:
            sys.unraisablehook = self._unraisable
        self.saved_except = sys.excepthook
        sys.excepthook = self._except
        self.saved_stderr = sys.stderr
        self.tee = sys.stderr = _Tee(sys.stderr)
        return self

    def _unraisable(self, u):
        self.reports.append('unraisable %s: %s (%r)' % (
            getattr(u.exc_type, '__name__', u.exc_type), u.exc_value, u.object))

    def _except(self, exc_type, value, tb):
        self.reports.append('printed %s: %s' % (exc_type.__name__, value))

    def __exit__(self, exc_type, value, tb):
        if self.saved_unraisable is not None:
            sys.unraisablehook = self.saved_unraisable
        sys.excepthook = self.saved_except
        sys.stderr = self.saved_stderr
        text = ''.join(self.tee.parts)
        for line in text.splitlines():
            if 'SystemError' in line or (line.startswith('Exception ') and
                                         line.rstrip().endswith('ignored')):
                self.reports.append('on stderr: ' + line)
        if self.reports and exc_type is None:
            raise AssertionError('errors reported but not raised:\n  ' +
                                 '\n  '.join(self.reports))
        return False


def failing_allocations():
    """_testcapi's set_nomemory and remove_mem_hooks, or unittest.SkipTest
    where they cannot be used."""
    if FREE_THREADED:
        # 3.13t's own containers (PyList_New) crash on an injected failure
        raise unittest.SkipTest('the free-threaded 3.13 crashes on its own failed allocations')
    try:
        import _testcapi
        return _testcapi.set_nomemory, _testcapi.remove_mem_hooks
    except (ImportError, AttributeError):
        raise unittest.SkipTest('no _testcapi.set_nomemory in this interpreter')


def first_call_with_memory(call, attempts):
    """call() with its first allocation failing, then its second, and so on,
    in no_unraisable (a MemoryError is all a failure may bring), until one
    gets all its memory: that call's result, or None when none did."""
    set_nomemory, remove_mem_hooks = failing_allocations()
    with no_unraisable():
        for start in range(attempts):
            set_nomemory(start, start + 1)
            try:
                return call()
            except MemoryError:
                continue
            finally:
                remove_mem_hooks()
    return None


def fails_on_unraisable(cls):
    """Class decorator: every test_* method of cls, its own or inherited,
    runs in no_unraisable."""
    def wrap(method):
        def test(self, *args, **kwargs):
            with no_unraisable():
                return method(self, *args, **kwargs)
        test.__name__ = method.__name__
        test.__doc__ = method.__doc__
        return test
    for name in dir(cls):
        if not name.startswith('test'):
            continue
        value = getattr(cls, name)
        value = getattr(value, '__func__', value)   # 2.7's unbound method
        if isinstance(value, types.FunctionType) and \
                not getattr(value, 'watches_unraisable', False):
            wrapped = wrap(value)
            wrapped.watches_unraisable = True
            setattr(cls, name, wrapped)
    return cls
