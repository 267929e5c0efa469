"""check_readme_code.py ROOT: every ```cpp and ```c block of README.md is a
run of whole lines of a file under examples/, so that the code the README
shows is code the tests build and run."""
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
sys.exit(1 if faults else 0)
