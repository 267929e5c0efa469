"""What tools read of the two packages: the methods' signatures on Python 3,
the stubs (varkel.pyi, varkel_tools/__init__.pyi) against the real
parameters and names, the package's version, and a type checker over the
README's examples and examples/ where one is installed."""

import inspect
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import varkel
from fixtures import PY3, which
from paths import ROOT, release_of, source_version
import varkel_tools  # noqa: I100  (the package at the repository root, on sys.path by paths)
import varkel_tools._native  # noqa: I100

METHODS = [name for name, v in varkel.EncTypeX.__dict__.items() if hasattr(v, '__code__')]


def code_parameters(f):
    code = f.__code__
    return list(code.co_varnames[:code.co_argcount])


@unittest.skipUnless(PY3, 'inspect.signature is Python 3\'s')
class Signatures(unittest.TestCase):

    def test_every_method_through_the_class_and_an_instance(self):
        self.assertEqual(len(METHODS), 11)
        k = varkel.EncTypeX()
        for name in METHODS:
            f = getattr(varkel.EncTypeX, name)
            sig = inspect.signature(f)
            self.assertEqual(list(sig.parameters), code_parameters(f), name)
            for p in sig.parameters.values():
                self.assertIs(p.kind, p.POSITIONAL_OR_KEYWORD, name)
                self.assertIs(p.default, p.empty, name)
            self.assertEqual(list(inspect.signature(getattr(k, name)).parameters),
                             code_parameters(f)[1:], name)
            self.assertIsNone(f.__doc__, name)

    def test_help_shows_the_parameters(self):
        import pydoc
        text = pydoc.render_doc(varkel.EncTypeX, renderer=pydoc.plaintext)
        self.assertIn('decrypt(self, key, validate, data)', text)
        self.assertIn('func5(self, encxkey, cnt, id, idlen, n1, n2)', text)

    def test_annotations_are_the_functions_own(self):
        f = varkel.EncTypeX.func7
        self.assertEqual(f.__annotations__, {})
        self.assertIsNone(f.__kwdefaults__)
        f.__annotations__['d'] = int
        try:
            self.assertEqual(varkel.EncTypeX.func7.__annotations__, {'d': int})
            self.assertEqual(varkel.EncTypeX.func6.__annotations__, {})
        finally:
            f.__annotations__ = {}
        self.assertRaises(TypeError, setattr, f, '__annotations__', 5)


def stub_tree(path):
    """Top-level names, and for each function and class of the stub its
    parameter lists (one per definition: overloads give several)."""
    import ast
    with open(path) as f:
        tree = ast.parse(f.read())
    names, functions, classes = set(), {}, {}

    def params(node):
        a = node.args
        return [x.arg for x in getattr(a, 'posonlyargs', []) + a.args]

    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            functions.setdefault(node.name, []).append(params(node))
            names.add(node.name)
        elif isinstance(node, ast.ClassDef):
            names.add(node.name)
            members = classes.setdefault(node.name, {})
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    members.setdefault(item.name, []).append(params(item))
                elif isinstance(item, ast.AnnAssign):
                    members.setdefault(item.target.id, None)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets)
        elif isinstance(node, ast.ImportFrom) and node.module.startswith('varkel_tools.'):
            # a re-export (`from varkel_tools._native import X as X`): X as
            # the stub of that module has it
            other = stub_tree(os.path.join(os.path.dirname(path),
                                           node.module.split('.', 1)[1] + '.pyi'))
            for alias in node.names:
                names.add(alias.asname or alias.name)
                for found, into in zip(other[1:], (functions, classes)):
                    if alias.name in found:
                        into[alias.asname or alias.name] = found[alias.name]
    return {n for n in names if not n.startswith('_') or n.startswith('__')}, functions, classes


def real_parameters(f):
    return list(inspect.signature(f).parameters)


@unittest.skipUnless(PY3, 'the stubs are written in Python 3\'s syntax')
class Stubs(unittest.TestCase):

    def test_module_stub_matches_the_module(self):
        names, functions, classes = stub_tree(os.path.join(ROOT, 'varkel.pyi'))
        public = {n for n in vars(varkel) if not n.startswith('_')} | {'__test__'}
        self.assertEqual(names, public)
        self.assertEqual(functions, {})
        stubbed = classes['EncTypeX']
        self.assertEqual(set(stubbed), set(METHODS))
        for name in METHODS:
            for params in stubbed[name]:
                self.assertEqual(params, code_parameters(getattr(varkel.EncTypeX, name)), name)

    def test_tools_stub_matches_the_package(self):
        names, functions, classes = stub_tree(os.path.join(ROOT, 'varkel_tools', '__init__.pyi'))
        public = {n for n, v in vars(varkel_tools).items()
                  if not n.startswith('_') and not inspect.ismodule(v)
                  and type(v).__name__ != '_Feature'} | {'__version__'}
        self.assertEqual(names, public)
        self.assertLessEqual(set(varkel_tools.__all__), names)
        for name, defs in functions.items():
            for params in defs:
                self.assertEqual(params, real_parameters(getattr(varkel_tools, name)), name)
        for cls, members in classes.items():
            real = getattr(varkel_tools, cls)
            if cls == 'Header':
                self.assertEqual(list(members), list(real._fields))
                continue
            for name, defs in members.items():
                if defs is None:
                    continue    # an attribute of the instances
                for params in defs:
                    if name == '__init__' and not inspect.isfunction(real.__init__):
                        if sys.version_info < (3, 10):
                            continue    # 3.8 and 3.9 read no signature of a native type
                        actual = real_parameters(real)    # a native type's own signature
                    else:
                        actual = real_parameters(getattr(real(
                            *([b'key', b'challenge'] if cls.endswith('cryptor') else [])), name))
                    self.assertEqual(params, ['self'] + actual, '%s.%s' % (cls, name))
            # every public method of the class is in the stub
            defined = {n for n in vars(real) if not n.startswith('_') or n == '__init__'}
            defined = {n for n in defined if inspect.isfunction(getattr(real, n))}
            self.assertLessEqual(defined, set(members), cls)


class Version(unittest.TestCase):

    def test_the_packages_version_is_the_headers(self):
        self.assertEqual(release_of(varkel_tools.__version__), release_of(source_version()))


def find_mypy():
    """A command that runs mypy, or None: this interpreter's, Debian's
    python3-mypy, or a mypy on PATH."""
    candidates = [[sys.executable, '-m', 'mypy'], ['/usr/bin/python3', '-m', 'mypy']]
    if which('mypy'):
        candidates.append([which('mypy')])
    for command in candidates:
        if not os.path.exists(command[0]):
            continue
        try:
            with open(os.devnull, 'w') as null:
                if subprocess.call(command + ['--version'], stdout=null, stderr=null) == 0:
                    return command
        except OSError:
            pass
    return None


class TypeCheck(unittest.TestCase):
    """mypy over every python block of README.md, docs/ and examples/*.py,
    against the stubs of this tree. The examples' deliberate mistakes carry a
    `# type: ignore[...]`, which --warn-unused-ignores holds to be needed."""

    def test_readme_and_examples_type_check(self):
        if os.environ.get('VARKEL_TYPECHECK') != '1':
            self.skipTest('run once, as the CTest test types.mypy')
        mypy = find_mypy()
        if mypy is None:
            self.skipTest('no mypy here (Debian: apt-get install python3-mypy)')
        d = tempfile.mkdtemp(prefix='varkel-mypy-')
        self.addCleanup(shutil.rmtree, d)
        files = []
        for doc in ['README.md'] + sorted(os.path.join('docs', n)
                                          for n in os.listdir(os.path.join(ROOT, 'docs'))
                                          if n.endswith('.md')):
            with open(os.path.join(ROOT, doc)) as f:
                text = f.read()
            for m in re.finditer(r'^```python\n(.*?)^```$', text, re.M | re.S):
                line = text[:m.start()].count('\n') + 2
                name = os.path.splitext(os.path.basename(doc))[0].lower()
                path = os.path.join(d, '%s_line_%d.py' % (name, line))
                with open(path, 'w') as f:
                    f.write(m.group(1))
                files.append(path)
        self.assertTrue(files)
        examples = os.path.join(ROOT, 'examples')
        files += [os.path.join(examples, n) for n in sorted(os.listdir(examples))
                  if n.endswith('.py')]
        env = dict(os.environ, MYPYPATH=ROOT)
        proc = subprocess.Popen(mypy + ['--no-incremental', '--cache-dir', os.path.join(d, 'cache'),
                                        '--python-version', '3.8', '--warn-unused-ignores',
                                        '--no-error-summary'] + files,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=d, env=env)
        out = proc.communicate()[0].decode('utf-8', 'replace')
        self.assertEqual(proc.returncode, 0, out)


    def test_stubs_match_the_built_modules(self):
        """mypy's stubtest: the stubs of varkel and of varkel_tools (its
        native part included) against the modules as built for this
        interpreter, which must be the one mypy runs in."""
        if os.environ.get('VARKEL_TYPECHECK') != '1':
            self.skipTest('run once, as the CTest test types.mypy')
        stubtest = [sys.executable, '-m', 'mypy.stubtest']
        with open(os.devnull, 'w') as null:
            if subprocess.call(stubtest + ['--help'], stdout=null, stderr=null) != 0:
                self.skipTest('no mypy for %s (Debian: apt-get install python3-mypy)'
                              % sys.executable)
        # The modules as an install lays them out: the built ones beside the
        # package's sources and every stub, and nothing else on the path.
        d = tempfile.mkdtemp(prefix='varkel-stubtest-')
        self.addCleanup(shutil.rmtree, d)
        site = os.path.join(d, 'site')
        shutil.copytree(os.path.join(ROOT, 'varkel_tools'), os.path.join(site, 'varkel_tools'),
                        ignore=shutil.ignore_patterns('*.pyc', '__pycache__', '*.so'))
        shutil.copy(os.path.join(ROOT, 'varkel.pyi'), site)
        shutil.copy(varkel.__file__, site)
        shutil.copy(varkel_tools._native.__file__, os.path.join(site, 'varkel_tools'))
        # varkel_tools.__main__ runs the command when imported: not a module to import.
        allow = os.path.join(d, 'allowlist')
        with open(allow, 'w') as f:
            f.write('varkel_tools.__main__\n')
        env = dict(os.environ, PYTHONPATH=site)
        env.pop('MYPYPATH', None)
        proc = subprocess.Popen(stubtest + ['--allowlist', allow, 'varkel', 'varkel_tools'],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=site, env=env)
        out = proc.communicate()[0].decode('utf-8', 'replace')
        self.assertEqual(proc.returncode, 0, out)


if __name__ == '__main__':
    unittest.main()
