"""The module's face: namespace, class, method objects, argument binding,
traceback entries and start-up."""
from __future__ import print_function

import os
import signal
import subprocess
import sys
import time
import traceback
import types
import unittest

import varkel
from fixtures import (PY3, builtins, classic_class, fails_on_unraisable, identity_table,
                      no_unraisable, text)
from paths import PYTHON

E = varkel.EncTypeX

# name: (parameters, further locals, first line)
METHODS = [
    ('__init__', ('self',), (), 25),
    ('decrypt', ('self', 'key', 'validate', 'data'), ('encxkey',), 28),
    ('encrypt', ('self', 'key', 'validate', 'data'),
     ('tmp_len', 'keylen', 'vallen', 'rnd', 'i', 'header_len', 'header',
      'encxkey'), 39),
    ('init', ('self', 'encxkey', 'key', 'validate', 'data'),
     ('data_len', 'header_len', 'data_start'), 78),
    ('enctypex_funcx', ('self', 'encxkey', 'key', 'validate', 'data', 'datalen'),
     ('keylen', 'i'), 97),
    ('func4', ('self', 'encxkey', 'id', 'idlen'), ('i', 'n1', 'n2', 't1', 't2'), 106),
    ('func5', ('self', 'encxkey', 'cnt', 'id', 'idlen', 'n1', 'n2'),
     ('mask', 'doLoop', 'i', 'tmp'), 127),
    ('func6', ('self', 'encxkey', 'data', 'data_len'), ('i',), 159),
    ('func7', ('self', 'encxkey', 'd'), ('a', 'b', 'c'), 164),
    ('func6e', ('self', 'encxkey', 'data', 'data_len'), ('i',), 218),
    ('func7e', ('self', 'encxkey', 'd'), ('a', 'b', 'c'), 223),
]


def traceback_names(tb):
    """The entries below the test's own frames (raised() and the lambda)."""
    return [entry[2] for entry in traceback.extract_tb(tb)][2:]


def raised(call):
    try:
        call()
    except Exception:
        return sys.exc_info()
    raise AssertionError('no exception raised')


@fails_on_unraisable
class Namespace(unittest.TestCase):

    def test_module_globals(self):
        names = set(n for n in vars(varkel)
                    if n not in ('__file__', '__package__', '__loader__', '__spec__'))
        self.assertEqual(names, set(['__name__', '__doc__', '__builtins__', 'time',
                                     'EncTypeX', '__test__']))
        self.assertIsNone(varkel.__doc__)
        self.assertIs(varkel.__builtins__, builtins)
        self.assertIs(varkel.time, time)
        self.assertEqual(varkel.__test__, {})

    def test_class(self):
        self.assertEqual(E.__name__, 'EncTypeX')
        self.assertEqual(E.__module__, 'varkel')
        self.assertIsNone(E.__doc__)
        methods = [name for name in E.__dict__ if name in dict((m[0], m) for m in METHODS)]
        if PY3:
            # an ordinary class, its methods in the order of definition
            self.assertIs(type(E), type)
            self.assertEqual(E.__bases__, (object,))
            self.assertEqual(E.__qualname__, 'EncTypeX')
            self.assertEqual(methods, [m[0] for m in METHODS])
            self.assertEqual(set(E.__dict__) - set(methods),
                             set(['__module__', '__doc__', '__dict__', '__weakref__']))
        else:
            self.assertIsInstance(E, types.ClassType)
            self.assertEqual(E.__bases__, ())
            self.assertEqual(E.__dict__['__qualname__'], 'EncTypeX')
            self.assertEqual(set(E.__dict__),
                             set(['__module__', '__qualname__', '__doc__'] + methods))
            self.assertEqual(sorted(methods), sorted(m[0] for m in METHODS))
        k = E()
        self.assertIsInstance(k, E)
        if not PY3:
            self.assertIsInstance(k, types.InstanceType)
        self.assertEqual(vars(k), {})

    def test_method_objects_and_code(self):
        for name, params, further, line in METHODS:
            f = E.__dict__[name]
            self.assertIs(type(f), type(E.__dict__['decrypt']))
            self.assertEqual(f.__name__, name)
            self.assertEqual(f.__qualname__, 'EncTypeX.' + name)
            self.assertEqual(f.__module__, 'varkel')
            self.assertIsNone(f.__doc__)
            self.assertIs(f.__globals__, vars(varkel))
            for attr in ('__defaults__', '__closure__'):
                self.assertIsNone(getattr(f, attr))
            code = f.__code__
            if PY3:
                # Python 3's functions have no func_* names
                self.assertFalse(hasattr(f, 'func_code'))
            else:
                self.assertEqual(f.func_name, name)
                self.assertIsNone(f.func_doc)
                self.assertIs(f.func_globals, vars(varkel))
                self.assertIs(f.func_code, code)
                self.assertIsNone(f.func_defaults)
                self.assertIsNone(f.func_closure)
            self.assertIsInstance(code, types.CodeType)
            self.assertEqual(code.co_name, name)
            self.assertEqual(code.co_argcount, len(params))
            self.assertEqual(code.co_varnames, params + further)
            self.assertEqual(code.co_nlocals, len(params + further))
            self.assertEqual(code.co_firstlineno, line)
            self.assertIn('EncTypeX.' + name, repr(f))

    def test_function_attributes_behave_like_a_python_function(self):
        f = E.__dict__['func7']
        self.assertEqual(f.__dict__, {})
        f.note = 1
        try:
            self.assertEqual(f.__dict__, {'note': 1})
            if not PY3:
                self.assertIs(f.func_dict, f.__dict__)
        finally:
            del f.note
        self.assertRaises(TypeError, setattr, f, '__name__', 3)
        self.assertRaises(TypeError, setattr, f, '__dict__', [])
        self.assertRaises((AttributeError, TypeError), setattr, f, '__code__', None)

    def test_binding_through_instance_and_class(self):
        k = E()
        bound = k.func7
        self.assertIsInstance(bound, types.MethodType)
        self.assertIs(bound.__self__, k)
        self.assertIs(bound.__func__, E.__dict__['func7'])
        if PY3:
            # through the class: the function itself
            self.assertIs(E.func7, E.__dict__['func7'])
        else:
            self.assertIsNone(E.func7.im_self)
            self.assertEqual(E.__name__, E.func7.im_class.__name__)


class ApartStr(str):
    """A string that equals its text but hashes apart from it."""

    def __hash__(self):
        return 7


@fails_on_unraisable
class ArgumentBinding(unittest.TestCase):

    def setUp(self):
        self.k = E()
        self.t = bytearray(261)
        self.v = bytearray(b'12345678')

    def test_error_texts(self):
        k, t, v = self.k, self.t, self.v
        cases = [
            (lambda: k.decrypt(1, 2),
             'decrypt() takes exactly 4 positional arguments (3 given)'),
            (lambda: k.decrypt(1, 2, 3, 4, 5),
             'decrypt() takes exactly 4 positional arguments (6 given)'),
            (lambda: k.func5(t, 3),
             'func5() takes exactly 7 positional arguments (3 given)'),
            (lambda: k.func4(encxkey=t, id=v),
             'func4() takes exactly 4 positional arguments (3 given)'),
            (lambda: k.decrypt(key=v, data=v),
             'decrypt() takes exactly 4 positional arguments (2 given)'),
            (lambda: k.func4(t, v, 8, 9, idlen=8),
             'func4() takes exactly 4 positional arguments (5 given)'),
            (lambda: k.func4(t, v, 8, id=v),
             "func4() got multiple values for keyword argument 'id'"),
            (lambda: k.func4(t, v, 8, self=k),
             "func4() got multiple values for keyword argument 'self'"),
            (lambda: k.func4(t, v, 8, size=8),
             "func4() got an unexpected keyword argument 'size'"),
            (lambda: k.func4(t, v, 8, **{u'sk\xe9': 2}),
             "func4() got an unexpected keyword argument 'sk%s'"
             % ('\xe9' if PY3 else '?')),
            # missing parameters are reported before bad keywords
            (lambda: k.func4(t, size=8),
             'func4() takes exactly 4 positional arguments (2 given)'),
            # two keywords of one text (a string subclass hashing apart)
            (lambda: k.func4(t, v, **{'idlen': 8, ApartStr('idlen'): 8}),
             "func4() got multiple values for keyword argument 'idlen'"),
            (lambda: E(1),
             '__init__() takes exactly one argument (2 given)'),
            (lambda: E(x=1),
             '__init__() takes no keyword arguments'),
        ]
        if sys.version_info >= (3, 9):
            # Python 3.9 and later refuse a keyword that is no string before
            # the call, through the class as through an instance
            cases += [
                (lambda: k.func4(t, v, 8, **{1: 2}), 'keywords must be strings'),
                (lambda: E.func4(k, t, v, 8, **{1: 2}), 'keywords must be strings'),
            ]
        if not PY3:
            # Python 3 refuses a keyword that is no string before the call
            cases += [
                (lambda: k.func4(t, v, 8, **{1: 2}),
                 'func4() keywords must be strings'),
                (lambda: k.func4(t, idlen=8, **{1: 2}),
                 'func4() takes exactly 4 positional arguments (2 given)'),
            ]
        for call, message in cases:
            exc = raised(call)
            self.assertIs(exc[0], TypeError, message)
            self.assertEqual(str(exc[1]), message)

    def test_each_binding_error_adds_one_entry(self):
        k = self.k
        for call, name in [(lambda: k.decrypt(1), 'decrypt'),
                           (lambda: k.func4(1, 2, 3, x=4), 'func4')]:
            names = traceback_names(raised(call)[2])
            self.assertEqual(names, ['varkel.EncTypeX.' + name])

    def test_init_refusals_are_the_interpreters_own(self):
        # __init__'s argument check is the interpreter's, which adds no
        # entry of the module's
        for call in (lambda: E(1), lambda: E(x=1),
                     lambda: E.__dict__['__init__'](self.k, 2)):
            exc = raised(call)
            self.assertIs(exc[0], TypeError)
            self.assertEqual(traceback_names(exc[2]), [])

    def test_keywords_bind_like_positions(self):
        k = self.k
        t1, t2, t3 = bytearray(261), bytearray(261), bytearray(261)
        k.func4(t1, self.v, 8)
        k.func4(encxkey=t2, id=self.v, idlen=8)
        k.func4(t3, **{text('id'): self.v, text('idlen'): 8})
        self.assertEqual(t1, t2)
        self.assertEqual(t1, t3)
        self.assertNotEqual(t1, bytearray(261))
        # an empty keyword dictionary binds like none
        self.assertEqual(k.func7(identity_table(), 67, **{}), 65)

    def test_self_is_an_ordinary_parameter(self):
        f = E.__dict__['func4']
        t1, t2 = bytearray(261), bytearray(261)
        f(self=self.k, encxkey=t1, id=self.v, idlen=8)
        self.k.func4(t2, self.v, 8)
        self.assertEqual(t1, t2)
        # any object is accepted as self; the body fails only when it fetches
        # a step that object lacks
        self.assertEqual(f(object(), bytearray(261), self.v, 0), None)
        self.assertRaises(AttributeError, f, object(), [0] * 261, list(self.v), 8)
        self.assertEqual(E.__dict__['func7'](None, identity_table(), 67), 65)

    def test_method_through_the_class(self):
        t = bytearray(261)
        E.func4(self.k, t, self.v, 8)
        self.assertNotEqual(t, bytearray(261))
        if PY3:
            # the plain function: 0 as self fails only where the body uses it
            exc = raised(lambda: E.func4(0, t, self.v, 8))
            self.assertIs(exc[0], AttributeError)
            self.assertEqual(str(exc[1]), "'int' object has no attribute 'func5'")
            self.assertEqual(traceback_names(exc[2]), ['varkel.EncTypeX.func4'])
        else:
            # an unbound method wants an instance
            self.assertRaises(TypeError, E.func4, 0, t, self.v, 8)

        class Sub(E):
            pass
        E.func4(Sub(), t, self.v, 8)


@fails_on_unraisable
class StepsReplacedBetweenCalls(unittest.TestCase):
    """The native road is chosen anew on every call: a step replaced on the
    instance, its class or a base after calls that took the road is the one
    the next call runs."""

    def test_each_place_a_step_can_be_replaced(self):
        saved = E.__dict__['func7']

        class Sub(E):
            pass
        for where in ('instance', 'class', 'base'):
            k = Sub()
            for _ in range(3):
                data = bytearray(b'\x43\x80')
                self.assertEqual(k.func6(identity_table(), data, 2), 2)
                self.assertEqual(data, bytearray(b'AB'))
            seen = []

            def func7(*args):
                seen.append(args[-1])
                return 7
            owner = {'instance': k, 'class': Sub, 'base': E}[where]
            setattr(owner, 'func7', func7 if where == 'instance' else
                    lambda self, encxkey, d: func7(d))
            try:
                data = bytearray(b'\x43\x80')
                k.func6(identity_table(), data, 2)
            finally:
                if where == 'base':
                    E.func7 = saved
                else:
                    delattr(owner, 'func7')
            self.assertEqual((seen, data), ([0x43, 0x80], bytearray([7, 7])), where)
            data = bytearray(b'\x43\x80')
            k.func6(identity_table(), data, 2)
            self.assertEqual(data, bytearray(b'AB'), where)


    def _runs_replaced_func7(self, k):
        """Whether k.func6 of two bytes called a func7 other than the
        module's own (which the replacements here make answer 7)."""
        data = bytearray(b'\x43\x80')
        k.func6(identity_table(), data, 2)
        self.assertIn(data, (bytearray(b'AB'), bytearray([7, 7])))
        return data == bytearray([7, 7])

    def test_a_class_changed_more_often_than_it_can_be_versioned(self):
        # the interpreter stops giving a class a version after so many
        # changes; every change is still seen
        class Sub(E):
            pass
        k = Sub()
        for i in range(1200):
            Sub.func7 = lambda self, encxkey, d: 7
            self.assertTrue(self._runs_replaced_func7(k), i)
            del Sub.func7
            self.assertFalse(self._runs_replaced_func7(k), i)

    def test_classes_made_where_freed_ones_were(self):
        # a class freed after its calls, and a new one (maybe at its
        # address) with other steps, alternately
        for i in range(300):
            replaced = i % 2 == 0
            namespace = {'func7': lambda self, encxkey, d: 7} if replaced else {}
            Sub = classic_class('Sub', (E,), namespace)
            self.assertEqual(self._runs_replaced_func7(Sub()), replaced, i)
            del Sub


@fails_on_unraisable
class TracebackEntries(unittest.TestCase):

    def test_one_entry_per_method_on_the_path(self):
        k = E()
        # a list table and a short identifier take the step-by-step road
        exc = raised(lambda: k.func4([0] * 261, [1, 2], 8))
        self.assertIs(exc[0], IndexError)
        self.assertEqual(traceback_names(exc[2]),
                         ['varkel.EncTypeX.func4', 'varkel.EncTypeX.func5'])

    def test_entries_from_decrypt_down_to_the_index_draw(self):
        # header length 2, no random bytes: the three-byte challenge reaches
        # the key schedule unmixed, and the draw reads past its end
        exc = raised(lambda: E().decrypt(b'key', b'abc', bytearray([236, 234, 1])))
        self.assertIs(exc[0], IndexError)
        self.assertEqual(traceback_names(exc[2]),
                         ['varkel.EncTypeX.' + name for name in
                          ('decrypt', 'init', 'enctypex_funcx', 'func4', 'func5')])

    def test_entries_through_an_override(self):
        class Sub(E):
            def func5(self, *args):
                raise KeyError('from the override')
        exc = raised(lambda: Sub().func4(bytearray(261), bytearray(8), 8))
        self.assertIs(exc[0], KeyError)
        names = traceback_names(exc[2])
        self.assertEqual(names, ['varkel.EncTypeX.func4', 'func5'])

    def test_exception_object_reaches_the_caller_unchanged(self):
        marker = ValueError('marker')

        class Sub(E):
            def func7(self, encxkey, d):
                raise marker
        exc = raised(lambda: Sub().func6(bytearray(261), bytearray(3), 3))
        self.assertIs(exc[1], marker)
        self.assertEqual(traceback_names(exc[2]), ['varkel.EncTypeX.func6', 'func7'])


class NeverBelow(object):
    """A cnt that no draw ever reaches: it is not negative and not above 1,
    every candidate is above it, and the remainder by it is 1."""

    def __init__(self):
        self.asked = 0

    def __gt__(self, other):
        return False

    def __lt__(self, other):
        # first asked whether it is negative, then by every candidate
        self.asked += 1
        return self.asked > 1

    def __eq__(self, other):
        return False

    def __rmod__(self, other):
        return 1


class Alarm(Exception):
    pass


@fails_on_unraisable
class EndlessLoops(unittest.TestCase):
    """Loops without a bound of their own end at a signal."""

    def interrupted(self, call):
        def on_alarm(signum, frame):
            raise Alarm()
        old = signal.signal(signal.SIGALRM, on_alarm)
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.2)
            return raised(call)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, old)

    def test_an_alarm_ends_an_endless_draw(self):
        table, ident = identity_table(), bytearray(b'id')
        # (Python 3 refuses to compare a str with an int)
        cnts = (NeverBelow(),) if PY3 else ('above every integer', NeverBelow())
        for cnt in cnts:
            exc = self.interrupted(lambda: E().func5(table, cnt, ident, 2, 0, 0))
            self.assertIs(exc[0], Alarm, repr(cnt))
            # the handler may run inside one of cnt's own methods
            names = traceback_names(exc[2])
            self.assertEqual((names[0], names[-1]),
                             ('varkel.EncTypeX.func5', 'on_alarm'))


def run_python(code):
    """Runs code in a new interpreter of the kind under test: (exit status,
    output, error output), the outputs as str."""
    env = dict(os.environ)
    p = subprocess.Popen([PYTHON, '-c', 'from __future__ import print_function\n' + code],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                         universal_newlines=True)
    out, err = p.communicate()
    return p.returncode, out, err


# the builtins module and the level of a plain import, for the code run there
BUILTINS = builtins.__name__
IMPORT_LEVEL = 0 if PY3 else -1


def run_with_range(setup, replacement, body):
    """Runs body in a new interpreter whose varkel started while the builtin
    range was `replacement` (an expression, after the setup code; `real`
    names the interpreter's own range), restored afterwards. On Python 3 the
    import system, which calls range itself (3.15), finds and makes the
    module before the replacement, and only the module's start-up runs
    with it."""
    if not PY3:
        start = "import varkel\n"
    else:
        start = "found.loader.exec_module(varkel)\n"
        setup += ("import importlib.util, sys\n"
                  "found = importlib.util.find_spec('varkel')\n"
                  "varkel = sys.modules['varkel'] = importlib.util.module_from_spec(found)\n")
    return run_python(
        "import %s as b\n"
        "real = b.range\n" % BUILTINS + setup +
        "b.range = %s\n" % replacement + start +
        "b.range = real\n" + body)


@fails_on_unraisable
class StartUp(unittest.TestCase):

    def test_failed_time_import_fails_the_import(self):
        rc, out, err = run_python(
            "import sys; sys.modules['time'] = None\nimport varkel")
        self.assertNotEqual(rc, 0)
        # ModuleNotFoundError, on Python 3, is an ImportError
        self.assertRegex(err, r'\n(ModuleNotFound|Import)Error: ')
        self.assertIn('init varkel', err)

    def test_time_is_imported_as_the_statement_does(self):
        rc, out, err = run_python(
            "import %s as b\n"
            "calls = []\n"
            "real = b.__import__\n"
            "def spy(*args):\n"
            "    calls.append(args)\n"
            "    return real(*args)\n"
            "b.__import__ = spy\n"
            "import varkel\n"
            "b.__import__ = real\n"
            "name, glb, loc, fromlist, level = [c for c in calls if c[0] == 'time'][0]\n"
            "assert glb is vars(varkel), glb\n"
            "assert loc == {} and fromlist == [] and level == %d, (loc, fromlist, level)\n"
            "print('ok')\n" % (BUILTINS, IMPORT_LEVEL))
        self.assertEqual((rc, out.strip()), (0, 'ok'), err)

    def test_no_warning_on_a_matching_interpreter(self):
        rc, out, err = run_python(
            "import warnings; warnings.simplefilter('error')\nimport varkel\nprint('ok')")
        self.assertEqual((rc, out.strip()), (0, 'ok'), err)

    def test_range_is_the_one_held_since_start_up(self):
        real = builtins.range
        t = identity_table()
        builtins.range = None
        try:
            data = [67, 128]   # a list takes the step-by-step road through range
            self.assertEqual(E().func6(t, data, 2), 2)
        finally:
            builtins.range = real
        self.assertEqual(data, [65, 66])

    def test_a_range_replaced_before_the_import_is_obeyed_on_every_road(self):
        rc, out, err = run_with_range(
            "calls = []\n"
            "def counting(n):\n"
            "    calls.append(n)\n"
            "    return real(n)\n",
            "counting",
            "from fixtures import installed_clock\n"
            "del calls[:]\n"
            "k = varkel.EncTypeX()\n"
            "t = bytearray(261)\n"
            "k.func4(t, bytearray(b'12345678'), 8)\n"
            "k.func6(t, bytearray(b'abc'), 3)\n"
            "k.func6e(t, bytearray(b'abcd'), 4)\n"
            "k.enctypex_funcx(t, bytearray(b'k'), bytearray(8), bytearray(5), 5)\n"
            "with installed_clock(varkel, 7):\n"
            "    m = k.encrypt(b'key', b'challenge', b'xy')\n"
            "k.decrypt(b'key', b'challenge', m)\n"
            "print(calls)\n")
        self.assertEqual(rc, 0, err)
        # func6, func6e, enctypex_funcx; encrypt: header, mixing, encoding;
        # decrypt: mixing, decoding
        self.assertEqual(out.strip(), '[3, 4, 5, 23, 16, 2, 16, 2]')

    def test_a_range_without_end_ends_at_a_signal(self):
        # the loop over what range hands out runs no Python code of its own
        # for a bytearray and the module's own func7: only the signal check
        # lets an alarm end it
        rc, out, err = run_with_range(
            "import itertools, resource, signal\n"
            "# a loop the alarm cannot end is killed after 10 s of CPU\n"
            "resource.setrlimit(resource.RLIMIT_CPU, (10, 10))\n",
            "lambda n: itertools.repeat(0)",
            "class Alarm(Exception): pass\n"
            "def on_alarm(signum, frame): raise Alarm()\n"
            "signal.signal(signal.SIGALRM, on_alarm)\n"
            "signal.setitimer(signal.ITIMER_REAL, 0.3)\n"
            "t = bytearray(261)\n"
            "varkel.EncTypeX().func4(t, bytearray(b'12345678'), 8)\n"
            "try:\n"
            "    varkel.EncTypeX().func6(t, bytearray(b'abc'), 3)\n"
            "except Alarm:\n"
            "    print('interrupted')\n")
        self.assertEqual((rc, out.strip()), (0, 'interrupted'), err)



class RaisesOnDel(object):
    def __del__(self):
        raise KeyError('from __del__')


class UnreportedErrors(unittest.TestCase):
    """The suites' watch for errors the interpreter reports without raising
    them (fixtures.no_unraisable)."""

    def test_each_kind_of_report_fails_the_block(self):
        import ctypes

        def printed_system_error():
            # printed as an object deallocated with exported buffers
            # prints it (PyErr_Print)
            ctypes.pythonapi.PyRun_SimpleString(
                b"raise SystemError('deallocated with exports')")

        def unraisable():
            o = RaisesOnDel()
            del o
        for report in (printed_system_error, unraisable):
            try:
                with no_unraisable():
                    report()
            except AssertionError as e:
                self.assertIn('errors reported but not raised', str(e))
            else:
                self.fail('%s passed unseen' % report.__name__)
        with no_unraisable():
            sys.stderr.write('an ordinary line\n')

    def test_an_error_raised_in_the_block_passes_through(self):
        with self.assertRaises(KeyError):
            with no_unraisable():
                RaisesOnDel()
                raise KeyError('raised')


if __name__ == '__main__':
    unittest.main()
