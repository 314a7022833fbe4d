"""Tests of the schema reader: the shipped schemas load, and each kind of
mistake is reported with the place it sits."""

import copy
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import schema  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCHEMAS = os.path.join(ROOT, "pkg", "clients", "schemas")

BASE = {
    "module": "fernhollow/test",
    "service": "test",
    "commonProblems": ["DownProblem"],
    "signedByDefault": True,
    "enums": [{"name": "Color", "values": ["red", "unknown"]}],
    "records": [
        {"name": "DownProblem", "fields": [{"name": "Message", "json": "message", "type": "string"}]},
        {"name": "Thing", "fields": [
            {"name": "Color", "json": "color", "type": "Color", "default": "unknown"},
            {"name": "Parts", "json": "parts", "type": "[]*Part"},
        ]},
        {"name": "Part", "fields": [{"name": "At", "json": "at", "type": "*time"}]},
        {"name": "ThingGetInput", "fields": []},
        {"name": "ThingGetOutput", "fields": [{"name": "Thing", "json": "thing", "type": "*Thing"}]},
    ],
    "resources": [{"name": "Thing", "operations": [
        {"name": "Get", "input": "ThingGetInput", "output": "ThingGetOutput", "problems": []},
    ], "subResources": [{"name": "Part", "operations": [
        {"name": "Get", "input": "ThingGetInput", "output": "ThingGetOutput", "problems": [],
         "commonProblems": False, "signed": False},
    ]}]}],
}


def with_change(change):
    raw = copy.deepcopy(BASE)
    change(raw)
    return raw


class ShippedSchemas(unittest.TestCase):
    def test_load_with_their_imports(self):
        plinth = schema.load(os.path.join(SCHEMAS, "plinth.json"))
        for name, records, operations in (("marlet", 263, 85), ("quillard", 64, 20)):
            module = schema.load(os.path.join(SCHEMAS, f"{name}.json"), [plinth])
            self.assertEqual(len(module.records), records, name)
            self.assertEqual(sum(len(r.operations) for r in module.all_resources()), operations, name)
            self.assertEqual(module.service, name)


class Rules(unittest.TestCase):
    def test_common_problems_and_signing_apply_unless_an_operation_opts_out(self):
        module = schema.build(BASE, "test", [])
        get, sub_get = module.resources[0].operations[0], module.resources[0].sub_resources[0].operations[0]
        self.assertEqual([p.name for p in get.problems], ["DownProblem"])
        self.assertTrue(get.signed)
        self.assertEqual(sub_get.problems, [])
        self.assertFalse(sub_get.signed)
        self.assertEqual(module.resources[0].sub_resources[0].unique_name, "ThingPart")

    def test_mistakes_name_their_place(self):
        cases = [
            ("unknown type", lambda r: r["records"][2]["fields"][0].update(type="*timestamp"), "records[2] (Part).fields[0]: unknown type"),
            ("record by value", lambda r: r["records"][4]["fields"][0].update(type="Thing"), "must be referenced as *Thing"),
            ("default off an enumeration", lambda r: r["records"][2]["fields"][0].update(default="x"), "only enumeration members take a default"),
            ("default outside the values", lambda r: r["records"][1]["fields"][0].update(default="blue"), "default 'blue' is not a value of Color"),
            ("problem without message", lambda r: r["records"][0].update(fields=[]), "a problem type needs a Message member"),
            ("names differing by case", lambda r: r["records"].append({"name": "PART", "fields": []}), "share the struct name part"),
            ("missing input", lambda r: r["resources"][0]["operations"][0].update(input="Nope"), "input 'Nope' is not a record"),
            ("problem that is no problem", lambda r: r["resources"][0]["operations"][0].update(problems=["Thing"]), "Thing is not a problem type"),
            ("unknown problem", lambda r: r["resources"][0]["operations"][0].update(problems=["GoneProblem"]), "problem type 'GoneProblem' is not a record"),
            ("typo in a key", lambda r: r["records"][1]["fields"][0].update(defualt="red"), "unknown key defualt"),
            ("repeated JSON key", lambda r: r["records"][1]["fields"][1].update(json="color"), "repeats"),
            ("resources without service", lambda r: r.pop("service"), "needs its service word"),
            ("operation twice", lambda r: r["resources"][0]["operations"].append(dict(r["resources"][0]["operations"][0])), "operation Get declared twice"),
            ("unknown import", lambda r: r.update(imports=["fernhollow/plinth"]), "was not given to the generator"),
        ]
        for name, change, message in cases:
            with self.subTest(name):
                with self.assertRaises(schema.SchemaError) as caught:
                    schema.build(with_change(change), "test", [])
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
