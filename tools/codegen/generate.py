#!/usr/bin/env python3
"""Generates the C++ client module of one service schema.

    generate.py --schema pkg/clients/schemas/marlet.json \
        --import pkg/clients/schemas/plinth.json=pkg/clients/plinth-sdk=plinth \
        --include-dir pkg/clients/marlet-sdk --namespace marlet \
        --chunks 4 --out build/dev/generated

writes, under OUT/INCLUDE_DIR: types.h, records_1.cpp .. records_<chunks>.cpp,
module.h, module.cpp and, when the schema has resources, client.h and
client.cpp.
"""

from __future__ import annotations

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import schema  # noqa: E402
from cpp_module import ModuleEmitter  # noqa: E402
from cpp_records import RecordEmitter  # noqa: E402


def write(path: str, text: str):
    # Every output is rewritten, so the build sees all of them newer than the
    # schema and the generator that made them.
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as fh:
        fh.write(text)
    os.replace(tmp, path)


def source_name(path: str) -> str:
    """The schema's path as the generated files name it: relative to the
    repository (the directory above tools/)."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    rel = os.path.relpath(os.path.abspath(path), root)
    return rel if not rel.startswith("..") else os.path.basename(path)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--schema", required=True)
    ap.add_argument("--import", dest="imports", action="append", default=[],
                    metavar="SCHEMA=INCLUDE_DIR=NAMESPACE")
    ap.add_argument("--include-dir", required=True)
    ap.add_argument("--namespace", required=True)
    ap.add_argument("--chunks", type=int, default=1)
    ap.add_argument("--out", required=True)
    args = ap.parse_args(argv)
    if args.chunks < 1:
        ap.error("--chunks must be at least 1")

    try:
        imported, import_info = [], {}
        for entry in args.imports:
            parts = entry.split("=")
            if len(parts) != 3:
                ap.error(f"--import {entry!r}: want SCHEMA=INCLUDE_DIR=NAMESPACE")
            mod = schema.load(parts[0], imported)
            imported.append(mod)
            import_info[mod.path] = (parts[1], parts[2])
        module = schema.load(args.schema, imported)
    except schema.SchemaError as e:
        print(f"codegen: {e}", file=sys.stderr)
        return 1

    src = source_name(args.schema)
    records = RecordEmitter(module, args.namespace, args.include_dir, src)
    mod = ModuleEmitter(module, args.namespace, args.include_dir, src, import_info)
    out_dir = os.path.join(args.out, args.include_dir)
    try:
        files = {"types.h": records.types_header(), "module.h": mod.module_header(), "module.cpp": mod.module_source()}
        for i, chunk in enumerate(records.chunks(args.chunks), start=1):
            files[f"records_{i}.cpp"] = records.records_source(chunk)
        if module.resources:
            files["client.h"] = mod.client_header()
            files["client.cpp"] = mod.client_source()
    except ValueError as e:  # a name the C++ spelling cannot carry
        print(f"codegen: {args.schema}: {e}", file=sys.stderr)
        return 1
    for name, text in files.items():
        write(os.path.join(out_dir, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
