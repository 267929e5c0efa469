"""check_exports.py LIBRARY INCLUDE_DIR: the shared library exports the
public interface and nothing else. Every function and class declared at
namespace scope in a public header carries VARKEL_API (but the inline ones);
the library's C symbols are exactly the functions that varkel/varkel_c.h
declares; each C++ symbol lies in namespace varkel, in scopes the public
headers declare, and names a function they declare."""
from __future__ import print_function

import glob
import os
import re
import subprocess
import sys

library, include_dir = sys.argv[1], sys.argv[2]
headers = {os.path.basename(p): open(p).read()
           for p in glob.glob(os.path.join(include_dir, 'varkel', '*.h'))}
every_header = '\n'.join(headers.values())

nm = subprocess.check_output(['nm', '-D', '--defined-only', '--format=posix', library])
symbols = [line.split()[0] for line in nm.decode().splitlines() if line.split()[1:2] != ['A']]
c_symbols = set(s for s in symbols if not s.startswith('_Z'))
cpp_symbols = [s for s in symbols if s.startswith('_Z')]
demangled = subprocess.check_output(['c++filt'], input='\n'.join(cpp_symbols).encode())
demangled = demangled.decode().splitlines()

faults = []
# Declarations at namespace scope start in column 0 (namespaces are not
# indented); continuation lines and members are indented.
unmarked = re.compile(r'^(?!VARKEL_API|inline|constexpr|template|typedef|using|extern|return)'
                      r'[A-Za-z_][\w:<>*& ]*?\b\w+\(')
for name, text in sorted(headers.items()):
    for number, line in enumerate(text.splitlines(), 1):
        if unmarked.match(line) or re.match(r'^class (?!VARKEL_API)\w+', line):
            faults.append('%s:%d: declared without VARKEL_API: %s' % (name, number, line))
declared_c = set(re.findall(r'VARKEL_API[^;(]*?\b(varkel_\w+)\(', headers['varkel_c.h']))
if c_symbols != declared_c:
    faults.append('C symbols exported but not declared: %s; declared but not exported: %s'
                  % (sorted(c_symbols - declared_c), sorted(declared_c - c_symbols)))

scopes = set(re.findall(r'\b(?:namespace|class|struct)\s+(?:VARKEL_API\s+)?(\w+)', every_header))
for name in demangled:
    qualified = name.split('(')[0]
    parts = qualified.split('::')
    if parts[0] != 'varkel' or any(p not in scopes for p in parts[:-1]):
        faults.append('exported from outside the public scopes: %s' % name)
    elif not re.search(r'\b%s\(' % re.escape(parts[-1].lstrip('~')), every_header):
        faults.append('exported but declared in no public header: %s' % name)
if not demangled:
    faults.append('no C++ symbol exported')

for f in faults:
    print(f, file=sys.stderr)
print('%d C and %d C++ symbols exported' % (len(c_symbols), len(demangled)))
sys.exit(1 if faults else 0)
