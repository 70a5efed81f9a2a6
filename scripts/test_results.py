#!/usr/bin/env python3
"""What scripts/test reads from one tree's run of ctest.

    test_results.py count LOG LISTING
    test_results.py slowest LASTTESTLOG RESULTS

count: LOG is the run's output (ctest's own lines), LISTING what `ctest --show-only=json-v1` listed for the
same run. Prints "RAN NOT_RUN": the GoogleTest tests that ran, from each ctest test's own XML result (a ctest
test that writes none counts once), and those that were skipped, disabled or did not run, by ctest or by
GoogleTest. Refuses, with a message and status 1, two ctest tests of one name or two writing one result file:
the count would read one test's results twice and the other's never.

slowest: the ten ctest tests of the run that took longest (a retried test by its longest try) from ctest's
LASTTESTLOG, then the ten GoogleTest tests that did, from the XML results under RESULTS (a ctest test may run
many suites in one process).
"""
import glob
import json
import os
import re
import sys
import xml.etree.ElementTree as ET


def count(log, listing):
	text = open(log, errors="replace").read()
	# Each ctest test's own XML result, named in its environment.
	result_of, writer_of = {}, {}
	for test in json.load(open(listing))["tests"]:
		name = test["name"]
		if name in result_of:
			sys.exit(f"test: two ctest tests are named {name}")
		result = None
		for prop in test.get("properties", []):
			if prop["name"] == "ENVIRONMENT":
				for setting in prop["value"]:
					if setting.startswith("GTEST_OUTPUT=xml:"):
						result = setting[len("GTEST_OUTPUT=xml:"):]
		if result is not None:
			if result in writer_of:
				sys.exit(f"test: the ctest tests {writer_of[result]} and {name} both write {result}")
			writer_of[result] = name
		result_of[name] = result
	ran = not_run = 0
	# ctest's own list of what it did not run (a skipped suite or test, a disabled test)
	if "The following tests did not run:" in text:
		not_run += len(re.findall(r"^\s*\d+ - .*\((?:Skipped|Disabled|Not Run)\)\s*$", text, re.M))
	for name in re.findall(r"Test +#\d+: (\S+) [ .]*Passed", text):
		result = result_of.get(name)
		if result is None or not os.path.exists(result):
			ran += 1  # a test that ends its process itself writes no result
			continue
		for case in ET.parse(result).getroot().iter("testcase"):
			if case.get("status") == "run" and case.get("result", "completed") == "completed":
				ran += 1
			else:
				not_run += 1
	print(ran, not_run)


def slowest(last_test_log, results):
	times = {}
	name = None
	for line in open(last_test_log, errors="replace"):
		m = re.match(r"^\d+/\d+ Test: (.+)$", line)
		if m:
			name = m.group(1).strip()
			continue
		m = re.match(r"^Test time = +([0-9.]+) sec", line)
		if m and name is not None:
			times[name] = max(times.get(name, 0.0), float(m.group(1)))
			name = None
	print("test: the ten slowest tests (s):")
	for n, t in sorted(times.items(), key=lambda e: -e[1])[:10]:
		print(f"test: {t:8.1f}  {n}")
	print(f"test: {sum(times.values()):8.1f}  in all, over {len(times)} ctest tests")
	cases = {}
	for f in glob.glob(f"{results}/*/*.xml"):
		try:
			root = ET.parse(f).getroot()
		except ET.ParseError:
			continue  # a process that died while writing its result; ctest has reported it
		for case in root.iter("testcase"):
			name = f"{case.get('classname')}.{case.get('name')}"
			cases[name] = max(cases.get(name, 0.0), float(case.get("time", "0") or 0))
	if cases:
		print("test: the ten slowest GoogleTest tests (s):")
		for n, t in sorted(cases.items(), key=lambda e: -e[1])[:10]:
			print(f"test: {t:8.1f}  {n}")


COMMANDS = {"count": count, "slowest": slowest}

if __name__ == "__main__":
	if len(sys.argv) != 4 or sys.argv[1] not in COMMANDS:
		sys.exit("usage:\n" + __doc__.strip().split("\n\n")[1])
	COMMANDS[sys.argv[1]](sys.argv[2], sys.argv[3])
