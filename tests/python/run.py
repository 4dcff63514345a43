"""Runs counter-log's tests with unittest: run.py MODULE[.Class[.test]] ...

Without python3-serial, python3-numpy, python3-matplotlib or python3-scipy the tests are
skipped (exit status 77, which ctest reports as skipped), except in CI
(CI=true), where a missing package is a failure.
"""
import importlib
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SKIPPED = 77
NEEDED = {"serial": "python3-serial", "numpy": "python3-numpy", "matplotlib": "python3-matplotlib",
          "scipy": "python3-scipy"}


def missing_packages():
    missing = []
    for module, package in NEEDED.items():
        try:
            importlib.import_module(module)
        except ImportError:
            missing.append(package)
    return missing


def main(names):
    missing = missing_packages()
    if missing:
        text = f"{sys.executable} lacks {', '.join(missing)}"
        if os.environ.get("CI") == "true":
            print(f"counter-log tests: {text}; in CI they must run", file=sys.stderr)
            return 1
        print(f"counter-log tests skipped: {text} (apt-get install {' '.join(missing)})")
        return SKIPPED
    sys.path[:0] = [HERE, os.path.join(HERE, "..", "..", "tools")]
    program = unittest.main(module=None, argv=[sys.argv[0], "-v", *names], exit=False)
    if program.result.testsRun == 0:
        print(f"no tests found in {names}", file=sys.stderr)
        return 1
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
