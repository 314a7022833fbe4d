"""C++ spellings of schema names."""

import re


def lower_camel(name: str) -> str:
    """MachineFactory -> machineFactory, ListIssues -> listIssues."""
    return name[:1].lower() + name[1:]


def value_constant(enum_name: str, value: str) -> str:
    """('MachinePowerAction', 'cooling-down') -> MachinePowerActionCoolingDown."""
    words = [w for w in re.split(r"[^A-Za-z0-9]+", value) if w]
    if not words:
        raise ValueError(f"value {value!r} of {enum_name} has no letters or digits")
    return enum_name + "".join(w[:1].upper() + w[1:] for w in words)


def cpp_string(text: str) -> str:
    """A C++ string literal for plain ASCII schema text."""
    if any(ord(c) < 0x20 or ord(c) > 0x7E for c in text):
        raise ValueError(f"{text!r} is not plain ASCII")
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'
