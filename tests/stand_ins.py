"""Numeric stand-ins shared by the argument, Jaro-Winkler, leak and stress
tests: objects that are numbers only through __index__ or __float__."""


class Index:
    """An integer only through __index__; counts the calls."""

    def __init__(self, value):
        self.value = value
        self.calls = 0

    def __index__(self):
        self.calls += 1
        return self.value


class Floatish:
    """A float only through __float__."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value
