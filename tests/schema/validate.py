#!/usr/bin/python3
# Checks JSON documents against their schema in docs/schema, as a reader of
# the documents would: validate.py SCHEMA-FILE [DOCUMENT...], standard
# input when no document is named. One line per fault on standard error;
# status 0 when every document is valid, 1 when one is not, 2 for a schema
# or a file that cannot be read.
import json
import sys

import jsonschema


def main(argv):
    if len(argv) < 2:
        print("usage: validate.py SCHEMA-FILE [DOCUMENT...]", file=sys.stderr)
        return 2
    try:
        with open(argv[1]) as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
    except (OSError, ValueError, jsonschema.SchemaError) as e:
        print("%s: %s" % (argv[1], e), file=sys.stderr)
        return 2
    validator = jsonschema.Draft202012Validator(schema)
    sources = argv[2:] or ["-"]
    status = 0
    for name in sources:
        try:
            text = sys.stdin.read() if name == "-" else open(name).read()
            doc = json.loads(text)
        except (OSError, ValueError) as e:
            print("%s: %s" % (name, e), file=sys.stderr)
            return 2
        for error in sorted(validator.iter_errors(doc), key=lambda e: list(e.path)):
            where = "/".join(str(p) for p in error.path)
            print("%s: at /%s: %s" % (name, where, error.message), file=sys.stderr)
            status = 1
    return status


sys.exit(main(sys.argv))
