"""One instance used from many threads at once, and one-time objects built
under concurrent first use."""

import threading

from vextil import Exp, VarAccess

THREADS = 8


def run_in_threads(work):
    barrier = threading.Barrier(THREADS)
    results = [None] * THREADS
    errors = []

    def target(i):
        try:
            barrier.wait()
            results[i] = work(i)
        except BaseException as e:  # reported below, in the main thread
            errors.append(e)

    threads = [threading.Thread(target=target, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    return results


def test_one_instance_serves_many_threads():
    exp = Exp("format('{0}-{1}', x.id, len(x.tags)) == x.expect")
    path = VarAccess("x.tags[1]")

    def work(i):
        out = []
        for n in range(300):
            x = {"id": i, "tags": ["a", str(n), "c"], "expect": f"{i}-3"}
            out.append((exp.eval({"x": x}), path.access_from_bindings({"x": x}), path.replace({"x": x}, n)["x"]["tags"][1]))
        return out

    results = run_in_threads(work)
    expected = [(True, str(n), n) for n in range(300)]
    assert all(r == expected for r in results)


def test_first_use_under_concurrency(isolated):
    # A fresh interpreter, so that nothing has been built yet: the function
    # table (first evaluation), the collections.abc classes (first non-builtin
    # sequence) and the class objects' users all start at the same moment.
    result = isolated(
        """
        import threading, collections
        from vextil import Exp, VarAccess
        barrier = threading.Barrier(8)
        out = []
        def work():
            barrier.wait()
            out.append((
                Exp("len(x) == 3 && matches('ab', 'b') && format('{0}', 1) == '1'").eval({"x": collections.deque([1, 2, 3])}),
                VarAccess("m.k").access({"m": collections.UserDict(k=5)}),
            ))
        threads = [threading.Thread(target=work) for _ in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(out == [(True, 5)] * 8)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "True"
