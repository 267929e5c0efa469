"""check_readme_build.py ROOT: what README.md and docs/ say of the C++ build
stays true. Every ```cpp and ```c block is a run of whole lines of a file
under examples/, so that the code it shows is code the tests build and run;
the table of CMake options lists exactly the option()s of the build."""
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
sys.exit(1 if faults else 0)
