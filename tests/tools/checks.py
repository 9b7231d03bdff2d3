"""The PASS and FAIL lines of the scripted tests, and how many failed."""

failures = 0


def check(ok, what):
    global failures
    print("%s: %s" % ("PASS" if ok else "FAIL", what))
    if not ok:
        failures += 1
    return ok
