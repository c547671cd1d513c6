"""Source text for the scripts that run under a capped address space.

RLIMIT_AS caps the whole mapped size, and interpreters start with very
different amounts mapped (the free-threaded build's allocator reserves about a
gigabyte up front), so each script sets its cap relative to vm_size().
"""

VM_SIZE_SOURCE = '''
def vm_size():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
'''
