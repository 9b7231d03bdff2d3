"""The ok and FAIL lines of the release checks, and what failed."""

failures = []


def check(ok, what):
    print("%s: %s" % ("ok" if ok else "FAIL", what))
    if not ok:
        failures.append(what)
    return ok
