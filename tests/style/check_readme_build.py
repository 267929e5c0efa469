"""check_readme_build.py ROOT: what README.md and docs/ say of the C++ build
stays true. Every ```cpp and ```c block is a run of whole lines of a file
under examples/, so that the code it shows is code the tests build and run;
the table of CMake options lists exactly the option()s of the build; and
every sentence that says which Python 3 the module builds for (the README's
first paragraph among them) names the range the test command supports, and
the free-threaded build where it supports one."""
from __future__ import print_function

import glob
import io
import os
import re
import sys

root = sys.argv[1]
documents = {}
for path in ([os.path.join(root, 'README.md')]
             + sorted(glob.glob(os.path.join(root, 'docs', '*.md')))):
    with io.open(path, encoding='utf-8') as f:
        documents[os.path.relpath(path, root)] = f.read()
examples = {}
for path in glob.glob(os.path.join(root, 'examples', '*', '*.c*')):
    with io.open(path, encoding='utf-8') as f:
        examples[os.path.relpath(path, root)] = '\n' + f.read()

faults = 0
section = None
for name, text in sorted(documents.items()):
    for m in re.finditer(r'^```(cpp|c)\n(.*?)^```$', text, re.M | re.S):
        line = text[:m.start()].count('\n') + 1
        if not any('\n' + m.group(2) in example for example in examples.values()):
            print('%s:%d: this %s block is in no file of examples/' % (name, line, m.group(1)),
                  file=sys.stderr)
            faults += 1
    m = re.search(r'^(#+) The CMake options\n', text, re.M)
    if m:
        rest = text[m.end():]
        end = re.search(r'^#{1,%d} ' % len(m.group(1)), rest, re.M)
        section = (name, rest[:end.start()] if end else rest)
if section is None:
    print('no section "The CMake options" in README.md or docs/', file=sys.stderr)
    sys.exit(1)
documented = set(re.findall(r'^\| `(\w+)` \|', section[1], re.M))
declared = set()
for path in [os.path.join(root, 'CMakeLists.txt')] + glob.glob(os.path.join(root, '*', '*.cmake')):
    with io.open(path, encoding='utf-8') as f:
        declared.update(re.findall(r'^\s*option\((\w+)', f.read(), re.M))
if documented != declared:
    print('%s: the CMake options table lacks %s and has %s, which the build does not'
          % (section[0], sorted(declared - documented), sorted(documented - declared)),
          file=sys.stderr)
    faults += 1

# The interpreters the test command supports (the `supported` list of
# scripts/run-tests); a sentence such as "for Python 2.7, Python 3.8 to 3.15"
# or "builds for CPython 3.8 to 3.15" names its newest Python 3.
with io.open(os.path.join(root, 'scripts', 'run-tests'), encoding='utf-8') as f:
    m = re.search(r'^supported="([^"]*)"', f.read(), re.M)
if m is None:
    print('scripts/run-tests: no supported="..." list of interpreters', file=sys.stderr)
    sys.exit(1)
supported = m.group(1).split()
newest = max(int(v.split('.')[1]) for v in supported if re.match(r'3\.\d+$', v))
free_threaded = any(v.endswith('t') for v in supported)
claim = re.compile(r'(?:module for|builds for|each) (?:Python 2\.7,? (?:and )?)?'
                   r'C?Python 3\.8 to 3\.(\d+)')
for name, text in sorted(documents.items()):
    flat = ' '.join(text.split())
    for m in claim.finditer(flat):
        if int(m.group(1)) != newest:
            print('%s: "%s" names 3.%s as the newest Python 3, where the tests support 3.%d'
                  % (name, m.group(0), m.group(1), newest), file=sys.stderr)
            faults += 1
first = ' '.join(documents['README.md'].split('\n\n')[1].split())
if not claim.search(first) or (free_threaded and 'free-threaded' not in first):
    print('README.md: the first paragraph does not name the interpreters the tests support '
          '(Python 2.7, Python 3.8 to 3.%d%s)'
          % (newest, ' and the free-threaded build' if free_threaded else ''), file=sys.stderr)
    faults += 1
sys.exit(1 if faults else 0)
