"""Keeps README.md and docs/ true: runs every ```python block, runs every
```console block (each `$ ` line as a shell command, the lines after it as its
expected output) and checks the method and option tables against the module
and the tool's --help."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import varkel
from fixtures import which
from paths import PYTHON, ROOT, source_env as env
from varkel_tools import cli  # (the package at the repository root, on sys.path by paths)

BLOCK = re.compile(r'^```(\w+)\n(.*?)^```$', re.M | re.S)


def documents():
    """The (name, text) of README.md and of every file of docs/."""
    paths = [os.path.join(ROOT, 'README.md')]
    paths += sorted(glob.glob(os.path.join(ROOT, 'docs', '*.md')))
    found = []
    for path in paths:
        with open(path) as f:
            found.append((os.path.relpath(path, ROOT), f.read()))
    return found


def blocks(language):
    """The ('FILE line N', body) of every block of the language."""
    return [('%s line %d' % (name, text[:m.start()].count('\n') + 1), m.group(2))
            for name, text in documents()
            for m in BLOCK.finditer(text) if m.group(1) == language]


def sessions(body):
    """The (command, expected output lines) pairs of a console block."""
    pairs = []
    for line in body.splitlines():
        if line.startswith('$ '):
            pairs.append((line[2:], []))
        else:
            pairs[-1][1].append(line)
    return pairs


class Scratch(unittest.TestCase):
    """A scratch directory that looks like the repository root (sources,
    headers, examples) with a `varkel` command on PATH that runs this tree's
    tool with the interpreter under test."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='varkel-readme-')
        self.addCleanup(shutil.rmtree, self.dir)
        bin_dir = os.path.join(self.dir, '.bin')
        os.mkdir(bin_dir)
        command = os.path.join(bin_dir, 'varkel')
        with open(command, 'w') as f:
            f.write('#!/bin/sh\nexec "%s" -m varkel_tools "$@"\n' % PYTHON)
        os.chmod(command, 0o755)
        self.env = env()
        self.env['PATH'] = bin_dir + os.pathsep + self.env.get('PATH', '')

    def workdir(self):
        d = tempfile.mkdtemp(dir=self.dir)
        for name in ('include', 'src', 'examples', 'sources.txt'):
            os.symlink(os.path.join(ROOT, name), os.path.join(d, name))
        return d


class PythonExamples(Scratch):

    def test_every_python_block_runs(self):
        found = blocks('python')
        self.assertTrue(found, 'the documentation has no python examples')
        for where, code in found:
            proc = subprocess.Popen([PYTHON, '-'], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    cwd=self.workdir(), env=self.env,
                                    universal_newlines=True)
            out = proc.communicate(code)[0]
            self.assertEqual(proc.returncode, 0,
                             '%s:\n%s\n%s' % (where, code, out))

    def test_the_example_script_runs(self):
        proc = subprocess.Popen([PYTHON, 'roundtrip.py'], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, universal_newlines=True,
                                cwd=os.path.join(ROOT, 'examples'), env=self.env)
        out = proc.communicate()[0]
        self.assertEqual(proc.returncode, 0, out)
        self.assertIn('decrypted:    Hello from varkel', out)


class ConsoleExamples(Scratch):

    def test_every_console_block_prints_what_it_shows(self):
        found = blocks('console')
        self.assertTrue(found, 'the documentation has no console examples')
        for block, body in found:
            if body.startswith('$ c++ ') and not which('c++'):
                continue    # the compile example needs a C++ compiler
            cwd = self.workdir()
            for command, expected in sessions(body):
                proc = subprocess.Popen(command, shell=True, cwd=cwd, env=self.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        universal_newlines=True)
                out = proc.communicate()[0]
                where = '%s: $ %s' % (block, command)
                self.assertEqual(out.rstrip('\n').split('\n') if out else [],
                                 expected, where + '\n' + out)
                # a command that shows an error message must also fail
                self.assertEqual(proc.returncode != 0,
                                 bool(expected) and bool(re.match(r'varkel( \w+)?: ',
                                                                  expected[0])),
                                 where)


class Tables(unittest.TestCase):

    @staticmethod
    def table_rows(heading):
        """The table rows of the section of that heading, wherever it is,
        to the next heading of its level or above."""
        for _, text in documents():
            m = re.search(r'^(#+) %s\n' % re.escape(heading), text, re.M)
            if m:
                rest = text[m.end():]
                end = re.search(r'^#{1,%d} ' % len(m.group(1)), rest, re.M)
                section = rest[:end.start()] if end else rest
                return [line for line in section.splitlines() if line.startswith('| `')]
        raise AssertionError('no section %r in the documentation' % heading)

    def test_method_table_matches_the_class(self):
        documented = {}
        for row in self.table_rows('Methods'):
            name, params = re.match(r'\| `(\w+)\(([^)]*)\)`', row).groups()
            documented[name] = tuple(p.strip() for p in params.split(',') if p.strip())
        actual = {}
        for name, value in varkel.EncTypeX.__dict__.items():
            code = getattr(value, '__code__', None)
            if code is not None:
                actual[name] = code.co_varnames[1:code.co_argcount]
        self.assertEqual(len(actual), 11)
        self.assertEqual(documented, actual)

    def test_option_table_matches_help(self):
        # what --help shows, taken from the lines that begin an option's
        # entry, against the table: each option in both, and one the table
        # gives to encrypt only in no other command's help
        shown = {}
        for command in ('', 'encrypt', 'decrypt', 'inspect'):
            proc = subprocess.Popen([PYTHON, '-m', 'varkel_tools'] + command.split() + ['--help'],
                                    stdout=subprocess.PIPE, env=env(), universal_newlines=True)
            text = proc.communicate()[0]
            self.assertEqual(proc.returncode, 0, command)
            shown[command] = set(
                option.split()[0] for line in text.splitlines() if line.startswith('  -')
                for option in re.split(r'  +', line.strip())[0].split(', ')) - {'-h', '--help'}
        documented = set()
        for row in self.table_rows('The command-line tool'):
            options = set(re.findall(r'`(-[-\w]+)', row.split('|')[1]))
            documented |= options
            if row.split('|')[2].strip().startswith('`encrypt` only'):
                for option in options:
                    self.assertIn(option, shown['encrypt'])
                    self.assertNotIn(option, shown['decrypt'] | shown['inspect'] | shown[''])
        self.assertEqual(documented, set.union(*shown.values()))


if __name__ == '__main__':
    unittest.main()
