# Only Python processes are sanitized: the preload leaves the environment
# that the interpreter hands to its children (a test may start a compiler),
# and scripts/sanitized/python-sanitized puts it back for a Python.
import os
for name in ('LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS'):
    os.environ.pop(name, None)
