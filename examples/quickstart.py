"""Compile a rule once and evaluate it against records."""

import vextil

rule = vextil.Exp('user.age >= 18 && startsWith(user.name, "A") && contains(user.tags, "beta")')
records = [
    {"user": {"age": 30, "name": "Ada", "tags": ["beta", "ops"]}},
    {"user": {"age": 17, "name": "Alan", "tags": ["beta"]}},
    {"user": {"age": 45, "name": "Grace", "tags": []}},
]
for record in records:
    print(record["user"]["name"], rule.eval(record))

greeting = vextil.Exp('format("{0} is {1}", user.name, string(user.age))')
print(greeting.eval(records[0]))

path = vextil.VarAccess("user.tags[0]")
print(path.access(records[0]), path.replace(records[0], "gamma"))
