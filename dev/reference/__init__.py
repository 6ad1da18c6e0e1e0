"""What the gas_f module is checked and measured against, in one place for
the tests, the stub generator (tools/) and the benchmarks (benchmarks/):

- reference.routines: the table of the module's routines and constants,
  read from their docstrings;
- reference.numpy_forms: every routine written as NumPy expressions, bit
  for bit the kernel's doubles on every size it takes;
- reference.special_values: the kernels' rules for NaN and signed zeros;
- reference.agreement: when a result counts as the same as the reference's.

The package lives in dev/ and is never installed (the build installs gas_f
and disk_evolution only). pytest puts dev/ on the path (`pythonpath` in
pyproject.toml); the scripts of tools/ and benchmarks/ add it themselves,
after everything installed. dev/ holds nothing else, so the checkout's own
disk_evolution never shadows an installed one.
"""
