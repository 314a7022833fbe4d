"""Reads a service schema (JSON) into a checked model for the emitters.

A schema names its module ("namespace/name"), the modules it imports, its
enumerations, its records in registration order, and its resource tree with
operations in declaration order. Member types use a small grammar:

    string int32 int64 uint64 float64 bool time   plain values
    *string *int32 ... *time                       optional values
    <Enum>                                         enumeration text
    *<Record>                                      optional reference
    []*<Record>  []string  []<Enum>                lists

Every problem type a schema mentions must be a record of the module or of an
imported one; every other mistake is reported with the path to the offending
entry, so a schema error reads like a compiler error.
"""

from __future__ import annotations

import json
import re
from dataclasses import dataclass, field
from typing import Optional

SCALARS = ("string", "int32", "int64", "uint64", "float64", "bool", "time")
IDENT = re.compile(r"^[A-Z][A-Za-z0-9]*$")
JSON_KEY = re.compile(r"^[A-Za-z][A-Za-z0-9]*$")


class SchemaError(Exception):
    pass


@dataclass
class MemberType:
    kind: str  # "scalar", "enum", "ref", "list"
    name: str  # scalar name, enum name or record name
    optional: bool = False  # scalars only: the member may be absent
    element: Optional["MemberType"] = None  # lists only


@dataclass
class Member:
    name: str
    json_key: str
    type: MemberType
    default: Optional[str] = None


@dataclass
class Enum:
    name: str
    values: list[str]


@dataclass
class Record:
    name: str
    members: list[Member]
    module: "Module"

    @property
    def is_problem(self) -> bool:
        return self.name.endswith("Problem")

    @property
    def defaulted(self) -> list[Member]:
        return [m for m in self.members if m.default is not None]


@dataclass
class Operation:
    name: str
    input: Record
    output: Record
    problems: list[Record]
    signed: bool


@dataclass
class Resource:
    name: str
    unique_name: str
    operations: list[Operation]
    sub_resources: list["Resource"]
    parent: Optional["Resource"] = None

    def walk(self):
        yield self
        for sub in self.sub_resources:
            yield from sub.walk()


@dataclass
class Module:
    namespace: str
    name: str
    service: Optional[str]
    imports: list["Module"]
    enums: list[Enum] = field(default_factory=list)
    records: list[Record] = field(default_factory=list)
    resources: list[Resource] = field(default_factory=list)

    @property
    def path(self) -> str:
        return f"{self.namespace}/{self.name}"

    def all_resources(self):
        for r in self.resources:
            yield from r.walk()


def _fail(where: str, message: str):
    raise SchemaError(f"{where}: {message}")


def _expect_keys(obj, where, required, optional=()):
    if not isinstance(obj, dict):
        _fail(where, "expected an object")
    missing = [k for k in required if k not in obj]
    if missing:
        _fail(where, f"missing {', '.join(missing)}")
    unknown = [k for k in obj if k not in required and k not in optional]
    if unknown:
        _fail(where, f"unknown key {', '.join(sorted(unknown))}")


def _ident(value, where):
    if not isinstance(value, str) or not IDENT.match(value):
        _fail(where, f"{value!r} is not an upper camel case name")
    return value


def _parse_type(text: str, where: str, enums: dict, record_names: set) -> MemberType:
    if not isinstance(text, str) or not text:
        _fail(where, "type must be a non-empty text")
    if text.startswith("[]"):
        inner = text[2:]
        if inner in ("string",):
            return MemberType("list", "string", element=MemberType("scalar", "string"))
        if inner.startswith("*") and inner[1:] in record_names:
            return MemberType("list", inner[1:], element=MemberType("ref", inner[1:]))
        if inner in enums:
            return MemberType("list", inner, element=MemberType("enum", inner))
        _fail(where, f"unsupported list type {text!r} (lists hold *Record, string or an enumeration)")
    if text.startswith("*"):
        inner = text[1:]
        if inner in SCALARS:
            return MemberType("scalar", inner, optional=True)
        if inner in record_names:
            return MemberType("ref", inner)
        _fail(where, f"unknown type {text!r}")
    if text in SCALARS:
        return MemberType("scalar", text)
    if text in enums:
        return MemberType("enum", text)
    if text in record_names:
        _fail(where, f"record {text!r} must be referenced as *{text}")
    _fail(where, f"unknown type {text!r}")


def load(path: str, imported: Optional[list[Module]] = None) -> Module:
    with open(path, encoding="utf-8") as fh:
        try:
            raw = json.load(fh)
        except json.JSONDecodeError as e:
            raise SchemaError(f"{path}: {e}") from None
    return build(raw, path, imported or [])


def build(raw, where: str, imported: list[Module]) -> Module:
    _expect_keys(raw, where, ("module", "enums", "records", "resources"),
                 ("service", "imports", "commonProblems", "signedByDefault"))
    parts = raw["module"].split("/") if isinstance(raw["module"], str) else []
    if len(parts) != 2 or not all(re.match(r"^[a-z][a-z0-9]*$", p) for p in parts):
        _fail(f"{where}: module", "must read <namespace>/<name> in lower case")
    by_path = {m.path: m for m in imported}
    imports = []
    for i, name in enumerate(raw.get("imports", [])):
        if name not in by_path:
            _fail(f"{where}: imports[{i}]", f"module {name!r} was not given to the generator")
        imports.append(by_path[name])
    service = raw.get("service")
    if service is not None and not re.match(r"^[a-z][a-z0-9]*$", str(service)):
        _fail(f"{where}: service", "must be one lower case word")
    if raw["resources"] and service is None:
        _fail(where, "a module with resources needs its service word")

    module = Module(parts[0], parts[1], service, imports)

    enums: dict[str, Enum] = {}
    for i, e in enumerate(raw["enums"]):
        w = f"{where}: enums[{i}]"
        _expect_keys(e, w, ("name", "values"))
        name = _ident(e["name"], w)
        if name in enums:
            _fail(w, f"enumeration {name} declared twice")
        values = e["values"]
        if not isinstance(values, list) or not values or not all(isinstance(v, str) and v for v in values):
            _fail(w, "values must be a non-empty list of non-empty texts")
        if len(set(values)) != len(values):
            _fail(w, "values repeat")
        enums[name] = Enum(name, list(values))
    module.enums = list(enums.values())

    names = []
    for i, r in enumerate(raw["records"]):
        w = f"{where}: records[{i}]"
        _expect_keys(r, w, ("name", "fields"))
        names.append(_ident(r["name"], w))
    lowered = {}
    for n in names:
        if n.lower() in lowered:
            _fail(where, f"records {lowered[n.lower()]} and {n} share the struct name {n.lower()}")
        lowered[n.lower()] = n
    clash = set(names) & set(enums)
    if clash:
        _fail(where, f"{', '.join(sorted(clash))} named both a record and an enumeration")
    record_names = set(names)

    records: dict[str, Record] = {}
    for i, r in enumerate(raw["records"]):
        w = f"{where}: records[{i}] ({r['name']})"
        members = []
        seen_names, seen_keys = set(), set()
        for j, f in enumerate(r["fields"]):
            fw = f"{w}.fields[{j}]"
            _expect_keys(f, fw, ("name", "json", "type"), ("default",))
            mname = _ident(f["name"], fw)
            key = f["json"]
            if not isinstance(key, str) or not JSON_KEY.match(key):
                _fail(fw, f"JSON key {key!r} must be letters and digits")
            if mname in seen_names or key in seen_keys:
                _fail(fw, f"member {mname} or key {key} repeats")
            seen_names.add(mname)
            seen_keys.add(key)
            mtype = _parse_type(f["type"], fw, enums, record_names)
            default = f.get("default")
            if default is not None:
                if mtype.kind != "enum":
                    _fail(fw, "only enumeration members take a default")
                if default not in enums[mtype.name].values:
                    _fail(fw, f"default {default!r} is not a value of {mtype.name}")
            members.append(Member(mname, key, mtype, default))
        rec = Record(r["name"], members, module)
        if rec.is_problem and not any(m.name == "Message" and m.type == MemberType("scalar", "string") for m in members):
            _fail(w, "a problem type needs a Message member of type string")
        records[rec.name] = rec
    module.records = list(records.values())

    def problem(name, w):
        if name in records:
            rec = records[name]
        else:
            rec = next((r for m in imports for r in m.records if r.name == name), None)
            if rec is None:
                _fail(w, f"problem type {name!r} is not a record of this module or an imported one")
        if not rec.is_problem:
            _fail(w, f"{name} is not a problem type (its name must end in Problem)")
        return rec

    common = [problem(n, f"{where}: commonProblems") for n in raw.get("commonProblems", [])]
    signed_default = raw.get("signedByDefault", False)
    if not isinstance(signed_default, bool):
        _fail(f"{where}: signedByDefault", "must be true or false")

    used_io = set()

    def resource(r, w, parent):
        _expect_keys(r, w, ("name", "operations"), ("subResources",))
        name = _ident(r["name"], w)
        unique = (parent.unique_name if parent else "") + name
        res = Resource(name, unique, [], [], parent)
        op_names = set()
        for i, o in enumerate(r["operations"]):
            ow = f"{w}.operations[{i}]"
            _expect_keys(o, ow, ("name", "input", "output", "problems"), ("commonProblems", "signed"))
            oname = _ident(o["name"], ow)
            if oname in op_names:
                _fail(ow, f"operation {oname} declared twice")
            op_names.add(oname)
            for io in ("input", "output"):
                if o[io] not in records:
                    _fail(ow, f"{io} {o[io]!r} is not a record of this module")
                if records[o[io]].is_problem:
                    _fail(ow, f"{io} {o[io]} is a problem type")
            problems = list(common) if o.get("commonProblems", True) else []
            for j, pn in enumerate(o["problems"]):
                p = problem(pn, f"{ow}.problems[{j}]")
                if p in problems:
                    _fail(f"{ow}.problems[{j}]", f"{pn} listed twice")
                problems.append(p)
            signed = o.get("signed", signed_default)
            if not isinstance(signed, bool):
                _fail(f"{ow}.signed", "must be true or false")
            used_io.update((o["input"], o["output"]))
            res.operations.append(Operation(oname, records[o["input"]], records[o["output"]], problems, signed))
        sub_names = set()
        for i, s in enumerate(r.get("subResources", [])):
            sub = resource(s, f"{w}.subResources[{i}]", res)
            if sub.name in sub_names:
                _fail(w, f"sub-resource {sub.name} declared twice")
            sub_names.add(sub.name)
            res.sub_resources.append(sub)
        return res

    top_names = set()
    for i, r in enumerate(raw["resources"]):
        res = resource(r, f"{where}: resources[{i}]", None)
        if res.name in top_names:
            _fail(where, f"resource {res.name} declared twice")
        top_names.add(res.name)
        module.resources.append(res)
    uniques = [r.unique_name for r in module.all_resources()]
    if len(set(uniques)) != len(uniques):
        _fail(where, "two resources share a package-unique name")
    return module
