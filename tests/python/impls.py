"""The implementations that the behavioural suites run against.

The pure-Python model (pymodel) is always tested.  The extension module
`varkel`, imported from sys.path as usual, is tested too unless the
environment variable VARKEL_TEST_IMPLS names only `model`.  Names in that
variable are separated by commas or blanks; `model` and `varkel` are the
only names known.  When varkel is requested, a failing import propagates:
the suites then fail instead of quietly testing the model alone.

A test module writes its test bodies once, in a mixin class, and decorates
the mixin with @for_each_impl.  The decorator creates one TestCase subclass
per implementation in the calling module's namespace (for example
`FuncFiveTests_model` and `FuncFiveTests_varkel`), whose tests fail on an
error reported without being raised (an unraisable one, or a SystemError
printed); inside the tests
`self.impl` is the module object, with its `EncTypeX` class and its `time`
global (self.set_clock replaces it for the test), and `self.impl_name` is
"model" or "varkel".
"""

import os
import sys
import unittest

import pymodel
from fixtures import ClockFixture, fails_on_unraisable

KNOWN = ('model', 'varkel')


def requested_names():
    raw = os.environ.get('VARKEL_TEST_IMPLS', '')
    names = raw.replace(',', ' ').split()
    for name in names:
        if name not in KNOWN:
            raise ValueError('VARKEL_TEST_IMPLS: unknown implementation %r '
                             '(known: %s)' % (name, ', '.join(KNOWN)))
    if names and set(names) == set(['model']):
        return ['model']
    return ['model', 'varkel']


def implementations():
    """Return a list of (name, module) pairs, the model first."""
    result = [('model', pymodel)]
    if 'varkel' in requested_names():
        import varkel
        result.append(('varkel', varkel))
    return result


IMPLS = implementations()
IMPL_NAMES = [name for name, _ in IMPLS]
HAVE_VARKEL = 'varkel' in IMPL_NAMES


def get_impl(name):
    for n, module in IMPLS:
        if n == name:
            return module
    raise KeyError(name)


class ImplTestCase(ClockFixture, unittest.TestCase):
    """Base class of the per-implementation test cases: set_clock replaces
    the implementation's clock for the test."""

    impl = None
    impl_name = None
    longMessage = True

    def new(self):
        return self.impl.EncTypeX()

    @property
    def clock_module(self):
        return self.impl

    @property
    def is_varkel(self):
        return self.impl_name == 'varkel'


def for_each_impl(mixin):
    """Class decorator: one TestCase per implementation, in the caller's
    module. Each test fails on an error the interpreter reports without
    raising it (see fixtures.no_unraisable)."""
    namespace = sys._getframe(1).f_globals
    for name, module in IMPLS:
        cls_name = '%s_%s' % (mixin.__name__, name)
        namespace[cls_name] = fails_on_unraisable(type(cls_name, (mixin, ImplTestCase), {
            'impl': module,
            'impl_name': name,
            '__module__': namespace.get('__name__'),
        }))
    return mixin
