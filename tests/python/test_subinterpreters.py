"""The module in sub-interpreters (Python 3).

Every interpreter that imports varkel gets a module of its own: its own
class, function type and functions, and its own answers to which steps are
the module's. Two kinds of sub-interpreter are tried where the interpreter
has them: one that shares the main interpreter's lock (_testcapi), and from
3.12 one with a lock of its own (isolated). In each the hostile suite's key
cases and a short run of the binding fuzz driver run too.
"""

import os
import shutil
import sys
import tempfile
import textwrap
import unittest

import varkel
from fixtures import PY3, installed_clock

try:
    import _testcapi
except ImportError:
    _testcapi = None

if sys.version_info >= (3, 13):
    import _interpreters as _isolated
elif sys.version_info >= (3, 12):
    import _xxsubinterpreters as _isolated
else:
    _isolated = None


def run_shared(code):
    if _testcapi.run_in_subinterp(code) != 0:
        raise AssertionError('the sub-interpreter failed to run its code')


def run_isolated(code):
    interp = (_isolated.create() if sys.version_info >= (3, 13)
              else _isolated.create(isolated=True))
    try:
        if sys.version_info >= (3, 13):
            failure = getattr(_isolated, 'exec')(interp, code)
            if failure is not None:
                raise AssertionError(failure.formatted)
        else:
            _isolated.run_string(interp, code)
    finally:
        _isolated.destroy(interp)


KINDS = []
if PY3 and _testcapi is not None:
    KINDS.append(('shared', run_shared))
if _isolated is not None:
    KINDS.append(('isolated', run_isolated))


def testcapi_loads_in_subinterpreters():
    """Whether _testcapi can be imported in a sub-interpreter (the
    free-threaded 3.13 refuses that)."""
    if _testcapi is None or not PY3:
        return False
    try:
        return in_subinterpreter(run_shared, '''
            try:
                import _testcapi
                result = True
            except ImportError:
                result = False
            ''')
    except AssertionError:
        return False


def in_subinterpreter(run, body):
    """Runs body (text of Python code that sets `result`) in a new
    sub-interpreter with this one's sys.path, and returns repr(result)
    evaluated here; a failure there fails here with its traceback."""
    folder = tempfile.mkdtemp()
    try:
        out = os.path.join(folder, 'result')
        code = textwrap.dedent('''
            import sys, traceback
            sys.path[:] = %r
            try:
            %s
                text = repr(result)
            except BaseException:
                text = 'FAILED ' + traceback.format_exc()
            with open(%r, 'w') as f:
                f.write(text)
            ''') % (sys.path, textwrap.indent(textwrap.dedent(body), '    '), out)
        run(code)
        with open(out) as f:
            text = f.read()
    finally:
        shutil.rmtree(folder)
    if text.startswith('FAILED '):
        raise AssertionError(text)
    return eval(text)


ROUND_TRIP = '''
    import varkel
    from fixtures import installed_clock
    k = varkel.EncTypeX()
    with installed_clock(varkel, 1234):
        m = k.encrypt(b'key', b'challenge', b'in a sub-interpreter')
    result = (id(varkel.EncTypeX), id(type(varkel.EncTypeX.decrypt)),
              bytes(m), bytes(k.decrypt(b'key', b'challenge', m)),
              sorted(vars(varkel)), varkel.EncTypeX.decrypt.__module__,
              type(varkel.EncTypeX.decrypt).__module__)
'''


@unittest.skipUnless(KINDS, 'no sub-interpreters on this interpreter')
class SubInterpreters(unittest.TestCase):

    def test_each_interpreter_has_a_module_of_its_own(self):
        k = varkel.EncTypeX()
        with installed_clock(varkel, 1234):
            here = bytes(k.encrypt(b'key', b'challenge', b'in a sub-interpreter'))
        for kind, run in KINDS:
            cls_id, type_id, message, body, names, module, type_module = \
                in_subinterpreter(run, ROUND_TRIP)
            self.assertNotEqual(cls_id, id(varkel.EncTypeX), kind)
            self.assertNotEqual(type_id, id(type(varkel.EncTypeX.decrypt)), kind)
            self.assertEqual(message, here, kind)
            self.assertEqual(body, b'in a sub-interpreter', kind)
            self.assertEqual(names, sorted(vars(varkel)), kind)
            self.assertEqual((module, type_module), ('varkel', 'varkel'), kind)

    def test_a_replaced_step_is_called_whatever_the_tags(self):
        # From 3.12 every interpreter hands out type version tags of its own:
        # a class of the sub-interpreter is given the tag that the main
        # interpreter's EncTypeX has. Its replaced func7 must be called for
        # every byte all the same.
        if not hasattr(_testcapi, 'type_assign_version'):
            self.skipTest('needs the version tags of types')
        if not testcapi_loads_in_subinterpreters():
            self.skipTest('_testcapi does not load in a sub-interpreter here')
        varkel.EncTypeX.func7
        tag = _testcapi.type_get_version(varkel.EncTypeX)
        for kind, run in KINDS[:1]:
            calls = in_subinterpreter(run, '''
                import _testcapi, varkel
                from fixtures import installed_clock
                k = varkel.EncTypeX()
                with installed_clock(varkel, 1):
                    m = k.encrypt(b'key', b'challenge', bytes(300))
                k.decrypt(b'key', b'challenge', m)
                calls = [0]
                def func7(self, encxkey, d):
                    calls[0] += 1
                    return varkel.EncTypeX.func7(self, encxkey, d)
                for i in range(%d + 10):
                    S = type('S', (varkel.EncTypeX,), {'func7': func7})
                    _testcapi.type_assign_version(S)
                    if _testcapi.type_get_version(S) >= %d:
                        break
                calls[0] = 0
                body = S().decrypt(b'key', b'challenge', m)
                result = (calls[0], bytes(body) == bytes(300))
                ''' % (tag, tag))
            self.assertEqual(calls, (300, True), kind)

    def test_hostile_key_cases_and_fuzz_driver(self):
        for kind, run in KINDS:
            failures = in_subinterpreter(run, '''
                import io, unittest
                import fuzz_binding, hostile, test_hostile
                suite = unittest.TestSuite()
                loader = unittest.defaultTestLoader
                for case in (test_hostile.Directed, test_hostile.CollidingKeys):
                    suite.addTests(loader.loadTestsFromTestCase(case))
                outcome = unittest.TextTestRunner(
                    stream=io.StringIO(), verbosity=0).run(suite)
                fuzzed = fuzz_binding.main(['--calls', '300', '--seed', '7'])
                result = ([str(f[0]) + f[1] for f in outcome.failures + outcome.errors],
                          outcome.testsRun, fuzzed, hostile.Totals.calls)
                ''')
            problems, ran, fuzzed, calls = failures
            self.assertEqual(problems, [], kind)
            self.assertTrue(ran > 0, kind)
            self.assertEqual(fuzzed, 0, kind)
            # the differential calls of the hostile library, made there
            self.assertGreaterEqual(calls, 300, kind)


if __name__ == '__main__':
    unittest.main()
