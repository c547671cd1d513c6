"""Candidate sequences shared by the batch, leak and stress tests."""


class OnlyGetitem:
    """A sequence by the old protocol: __getitem__ until IndexError."""

    def __init__(self, items):
        self.items = items

    def __getitem__(self, index):
        return self.items[index]


class BreaksAfter(OnlyGetitem):
    """Yields `count` items, then fails."""

    def __init__(self, items, count):
        super().__init__(items)
        self.count = count

    def __iter__(self):
        yield from self.items[: self.count]
        raise LookupError(f"broken after {self.count}")
