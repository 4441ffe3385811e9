"""The module object: its contents and re-import."""

import importlib
import sys

import vextil


def test_module_contents():
    assert vextil.__all__ == ["Exp", "VarAccess"]
    assert vextil.__doc__ == ""
    assert [name for name in dir(vextil) if not name.startswith("_")] == ["Exp", "VarAccess"]
    assert vextil.Exp.__name__ == "Exp" and vextil.VarAccess.__name__ == "VarAccess"
    assert vextil.Exp.__module__ == vextil.VarAccess.__module__ == "builtins"


def test_reimport_gives_a_new_module_with_the_same_classes():
    old_module = vextil
    before = (vextil.Exp("a == 1"), vextil.VarAccess("a.b"))
    saved = sys.modules.pop("vextil")
    try:
        fresh = importlib.import_module("vextil")
        assert fresh is not old_module
        assert fresh.Exp is old_module.Exp and fresh.VarAccess is old_module.VarAccess
        assert fresh.__all__ == ["Exp", "VarAccess"]
        assert fresh.Exp("a == 1") == before[0]
        assert fresh.VarAccess("a.b") == before[1]
    finally:
        sys.modules["vextil"] = saved
