"""A field of a running process's /proc status, for the benchmarks that
report a serve's memory beside their figures."""


def status_kib(pid, field):
    """The field ("VmRSS", "VmHWM") in KiB; 0 when the process has none."""
    with open("/proc/%d/status" % pid, encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0
