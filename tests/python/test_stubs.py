"""The type stubs name exactly what the extension module has."""
import ast
import pathlib

import vexopy
from vexopy import _vexo

STUB = pathlib.Path(vexopy.__file__).with_name("_vexo.pyi")


def public(names):
    return {n for n in names if not n.startswith("_")}


def stub_names():
    tree = ast.parse(STUB.read_text())
    module, classes = set(), {}
    for node in tree.body:
        if isinstance(node, ast.AnnAssign):
            module.add(node.target.id)
        elif isinstance(node, ast.Assign):
            module.update(t.id for t in node.targets)
        elif isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            module.add(node.name)
        if isinstance(node, ast.ClassDef):
            classes[node.name] = {m.name for m in node.body if isinstance(m, ast.FunctionDef)}
    return public(module), {k: public(v) for k, v in classes.items()}


def test_stub_is_installed_with_the_package():
    assert STUB.is_file()
    assert STUB.with_name("py.typed").is_file()


def test_module_names_match_both_ways():
    module, _ = stub_names()
    actual = public(dir(_vexo))
    assert sorted(actual - module) == [], "in the module, missing from the stub"
    assert sorted(module - actual) == [], "in the stub, missing from the module"


def test_class_members_match_both_ways():
    _, classes = stub_names()
    types = {n for n in public(dir(_vexo)) if isinstance(getattr(_vexo, n), type)}
    assert set(classes) == types
    for name in types:
        actual = public(dir(getattr(_vexo, name)))
        assert sorted(actual - classes[name]) == [], name + ": missing from the stub"
        assert sorted(classes[name] - actual) == [], name + ": not in the module"
