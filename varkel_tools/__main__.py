"""python -m varkel_tools: the `varkel` command."""
import sys

from varkel_tools.cli import command

sys.exit(command())
