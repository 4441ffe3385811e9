"""The reference rule, the records that the benchmarks evaluate it on, and the
targets that more than one benchmark checks."""

RULE = 'user.age >= 18 && startsWith(user.name, "A") && contains(user.tags, "beta")'
PY_RULE = 'user["age"] >= 18 and user["name"].startswith("A") and "beta" in user["tags"]'

# compare.py and eval_path.py both time these two cases; one target each, so
# that the two scripts never judge the same figure differently.
RULE_TO_EVAL_TARGET = 1.0  # Exp.eval of the rule / CPython eval() of PY_RULE
EXP_TO_COMPILE_TARGET = 0.1  # Exp(RULE) / compile(PY_RULE)


class NotExactlyInt(int):
    pass


class NotExactlyStr(str):
    pass


def small_record():
    # About a dozen objects: the user dict, its seven values, the three tags.
    return {
        "user": {
            "id": 1042,
            "name": "Ada",
            "age": 36,
            "email": "ada@example.com",
            "score": 9.5,
            "active": True,
            "tags": ["admin", "beta", "ops"],
        }
    }


def with_unread(count):
    bindings = small_record()
    for i in range(count):
        bindings[f"extra{i}"] = {"n": i, "s": f"item {i}", "l": [i, i + 1, i + 2]}
    return bindings
