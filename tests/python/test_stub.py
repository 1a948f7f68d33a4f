"""The typed stub declares exactly the module's public names, and every
public name is documented."""

import ast
import inspect
import os

import filmlook
from filmlook import _filmlook


def stub_tree():
    path = os.path.join(os.path.dirname(filmlook.__file__), "_filmlook.pyi")
    with open(path) as f:
        return ast.parse(f.read())


def declared(body):
    names = set()
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
    return {n for n in names if not n.startswith("_") or n == "__all__"}


def public_members(cls):
    return {n for n in vars(cls) if not n.startswith("_")}


def test_stub_names_the_module():
    tree = stub_tree()
    assert declared(tree.body) == set(_filmlook.__all__) | {"__all__"}
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    for name, node in classes.items():
        assert declared(node.body) == public_members(getattr(_filmlook, name)), name
    # The package adds its Python values to the native module's names.
    assert set(filmlook.__all__) == set(_filmlook.__all__) | {"Look"}


def test_everything_public_has_a_docstring():
    for name in filmlook.__all__:
        obj = getattr(filmlook, name)
        if isinstance(obj, int):
            continue
        assert inspect.getdoc(obj), name
        if inspect.isclass(obj):
            for member in public_members(obj):
                assert inspect.getdoc(getattr(obj, member)), f"{name}.{member}"
    assert _filmlook.__doc__ and filmlook.__doc__
