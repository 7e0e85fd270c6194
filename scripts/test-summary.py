#!/usr/bin/env python3
"""Prints the closing lines of a test run from CTest's JUnit report (ctest --output-junit):
how many tests ran, passed, failed and skipped, and why each skipped test did not run, one line
per reason with the number of tests it stopped.

The reason is the test's own message: for a GoogleTest case, the lines between its
"file:line: Skipped" and "[  SKIPPED ]" (or that place, when it gives none); for a script that
exits with its skip code, its last line of output.

usage: test-summary.py JUNIT.xml
"""
import html
import re
import sys
from collections import Counter, defaultdict

CASE = re.compile(r'<testcase\b([^>]*?)(/>|>(.*?)</testcase>)', re.S)
ATTR = re.compile(r'(\w+)="([^"]*)"')
OUT = re.compile(r'<system-out>(.*?)</system-out>', re.S)
SKIP_MESSAGE = re.compile(r'<skipped\b[^>]*message="([^"]*)"')
# Names listed after a reason when it stopped no more than this many tests.
NAMES_SHOWN = 3


def skip_reason(output, fallback):
    lines = [l.rstrip() for l in output.splitlines()]
    for i, line in enumerate(lines):
        if line.endswith(': Skipped'):
            why = []
            for l in lines[i + 1:]:
                if l.startswith('[  SKIPPED ]'):
                    break
                if l.strip():
                    why.append(l.strip())
            if why:
                return ' '.join(why)
            place = line[:-len(': Skipped')].rsplit('/', 1)[-1]
            return f'no reason given ({place})'
    rest = [l.strip() for l in lines if l.strip() and not l.startswith('[')]
    return rest[-1] if rest else fallback


def main(path):
    try:
        with open(path, 'rb') as f:
            text = f.read().decode('utf-8', errors='replace')
    except OSError as e:
        print(f'no test report to sum up ({e.strerror}: {path})')
        return 1
    counts = Counter()
    reasons = defaultdict(list)
    for m in CASE.finditer(text):
        attrs = {k: html.unescape(v) for k, v in ATTR.findall(m.group(1))}
        body = m.group(3) or ''
        status = attrs.get('status', 'run')
        name = attrs.get('name', '?')
        if status == 'notrun' or status == 'disabled':
            out = OUT.search(body)
            msg = SKIP_MESSAGE.search(body)
            reason = skip_reason(html.unescape(out.group(1)) if out else '',
                                 html.unescape(msg.group(1)) if msg else 'not run')
            reasons[reason].append(name)
            counts['skipped'] += 1
        elif status == 'fail':
            counts['failed'] += 1
        else:
            counts['passed'] += 1
    total = sum(counts.values())
    print(f"{total} tests: {counts['passed']} passed, {counts['failed']} failed, "
          f"{counts['skipped']} skipped")
    for reason, names in sorted(reasons.items(), key=lambda kv: (-len(kv[1]), kv[0])):
        shown = f" ({', '.join(sorted(names))})" if len(names) <= NAMES_SHOWN else ''
        print(f"  {len(names)} skipped: {reason}{shown}")
    return 0


if __name__ == '__main__':
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
