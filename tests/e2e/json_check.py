#!/usr/bin/env python3
"""Checks a tabulynx --json document: it validates against the schema, and, given an sfdisk
--json document of the same image, its partitiontable holds the same value in every field
both have (the partitions matched by their node). Prints each fault; exit 0 when none."""
import json
import sys

import jsonschema


def main():
    schema_path, doc_path = sys.argv[1], sys.argv[2]
    with open(schema_path) as f:
        schema = json.load(f)
    with open(doc_path, 'rb') as f:
        raw = f.read()
    raw.decode('utf-8')  # strict: every byte valid UTF-8
    doc = json.loads(raw)
    faults = []
    validator = jsonschema.Draft202012Validator(schema)
    for error in validator.iter_errors(doc):
        faults.append('schema: %s at %s' % (error.message, list(error.absolute_path)))
    if len(sys.argv) > 3:
        with open(sys.argv[3]) as f:
            theirs = json.load(f)['partitiontable']
        ours = doc.get('partitiontable') or {}
        for key, value in theirs.items():
            if key == 'partitions':
                continue
            if key in ours and ours[key] != value:
                faults.append('partitiontable.%s: %r, sfdisk %r' % (key, ours[key], value))
            if key not in ours:
                faults.append('partitiontable.%s missing (sfdisk %r)' % (key, value))
        mine = {p['node']: p for p in ours.get('partitions', [])}
        if sorted(mine) != sorted(p['node'] for p in theirs['partitions']):
            faults.append('nodes %s, sfdisk %s' % (sorted(mine), [p['node'] for p in theirs['partitions']]))
        for p in theirs['partitions']:
            m = mine.get(p['node'], {})
            for key, value in p.items():
                if m.get(key) != value:
                    faults.append('%s.%s: %r, sfdisk %r' % (p['node'], key, m.get(key), value))
            for key in m:
                if key not in p:
                    faults.append('%s.%s: %r, sfdisk has none' % (p['node'], key, m[key]))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
