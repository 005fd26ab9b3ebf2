# Reads vek-talvo-stubs --describe --json, which must be valid JSON, and
# prints the first data object's name in ASCII.
import json
import sys

print(ascii(json.loads(sys.stdin.buffer.read().decode("utf-8"))["serves"][0]["data"][0]["name"]))
