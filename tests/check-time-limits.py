"""Fails naming every CTest test of a build tree that has no time limit of its own.

CTest lists the tests from a folder of this check's own that includes the build tree, so that the listing's record
of the run (Testing/Temporary/LastTest.log) goes there and the build tree keeps the record of the run underway."""
import json
import os
import subprocess
import sys
import tempfile

build = os.path.abspath(sys.argv[1])
with tempfile.TemporaryDirectory(prefix="time-limits-") as listing_dir:
    with open(os.path.join(listing_dir, "CTestTestfile.cmake"), "w") as testfile:
        testfile.write(f'subdirs("{build}")\n')
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=listing_dir, capture_output=True, text=True,
                             timeout=60, check=True)
tests = json.loads(listing.stdout)["tests"]
if not tests:
    print(f"no tests listed in {build}")
    sys.exit(1)
unlimited = [test["name"] for test in tests
             if not any(p["name"] == "TIMEOUT" and float(p["value"]) > 0 for p in test.get("properties", []))]
for name in unlimited:
    print(f"no time limit: {name}")
sys.exit(1 if unlimited else 0)
