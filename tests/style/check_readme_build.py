"""check_readme_build.py ROOT: what README.md says of the C++ build stays
true. Every ```cpp and ```c block is a run of whole lines of a file under
examples/, so that the code it shows is code the tests build and run; the
table of CMake options lists exactly the option()s of the build."""
from __future__ import print_function

import glob
import io
import os
import re
import sys

root = sys.argv[1]
with io.open(os.path.join(root, 'README.md'), encoding='utf-8') as f:
    readme = f.read()
examples = {}
for path in glob.glob(os.path.join(root, 'examples', '*', '*.c*')):
    with io.open(path, encoding='utf-8') as f:
        examples[os.path.relpath(path, root)] = '\n' + f.read()

faults = 0
for m in re.finditer(r'^```(cpp|c)\n(.*?)^```$', readme, re.M | re.S):
    line = readme[:m.start()].count('\n') + 1
    if not any('\n' + m.group(2) in text for text in examples.values()):
        print('README.md:%d: this %s block is in no file of examples/' % (line, m.group(1)),
              file=sys.stderr)
        faults += 1

section = readme.split('\n### The CMake options\n', 1)[1].split('\n#', 1)[0]
documented = set(re.findall(r'^\| `(\w+)` \|', section, re.M))
declared = set()
for path in [os.path.join(root, 'CMakeLists.txt')] + glob.glob(os.path.join(root, '*', '*.cmake')):
    with io.open(path, encoding='utf-8') as f:
        declared.update(re.findall(r'^\s*option\((\w+)', f.read(), re.M))
if documented != declared:
    print('README.md: the CMake options table lacks %s and has %s, which the build does not'
          % (sorted(declared - documented), sorted(documented - declared)), file=sys.stderr)
    faults += 1
sys.exit(1 if faults else 0)
