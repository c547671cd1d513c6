"""Argument binding and value conversion, seen through levenshtein_bp (and
through _quillmatch_testing for binder shapes that no live function has)."""

import operator
import sys

import pytest
from stand_ins import Index

from quillmatch import levenshtein_bp


class IndexRaising:
    def __index__(self):
        raise ValueError("no index today")


class IntWithBrokenIndex(int):
    """An int subclass is read as an int; its __index__ must not be called."""

    def __index__(self):
        raise AssertionError("__index__ called on an int subclass")


class StrSubclass(str):
    pass


class Holder:
    class Value:
        pass


def fake_numpy_type(name, namespace=None, module="numpy"):
    return type(name, (), {"__module__": module, **(namespace or {})})


def raise_from_bool(self):
    raise ZeroDivisionError("truth unknown")


# --- binding -----------------------------------------------------------------


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "levenshtein_bp() missing 2 required positional arguments: 'str_1' and 'str_2'"),
        (("a",), {}, "levenshtein_bp() missing 1 required positional argument: 'str_2'"),
        ((), {"str_2": "b"}, "levenshtein_bp() missing 1 required positional argument: 'str_1'"),
        ((), {"max_len": 1}, "levenshtein_bp() missing 2 required positional arguments: 'str_1' and 'str_2'"),
        (("a", "b", 1, True, 2, 3), {}, "levenshtein_bp() takes from 2 to 5 positional arguments but 6 were given"),
        # Too many positional arguments: the keywords are not looked at.
        (("a", "b", 1, True, 2, 3), {"foo": 1}, "levenshtein_bp() takes from 2 to 5 positional arguments but 6 were given"),
        (("a", "b"), {"foo": 1}, "levenshtein_bp() got an unexpected keyword argument 'foo'"),
        (("a", "b"), {"str_1": "c"}, "levenshtein_bp() got multiple values for argument 'str_1'"),
        (("a", "b", 1), {"max_len": 2}, "levenshtein_bp() got multiple values for argument 'max_len'"),
        # Keywords are checked in the order given, before any missing argument.
        ((), {"foo": 1}, "levenshtein_bp() got an unexpected keyword argument 'foo'"),
        (("a", "b"), {"str_1": "c", "foo": 1}, "levenshtein_bp() got multiple values for argument 'str_1'"),
        (("a", "b"), {"foo": 1, "str_1": "c"}, "levenshtein_bp() got an unexpected keyword argument 'foo'"),
        # Names match byte for byte: no prefixes, no case folding, no normalisation.
        (("a", "b"), {"max": 1}, "levenshtein_bp() got an unexpected keyword argument 'max'"),
        (("a", "b"), {"MAX_LEN": 1}, "levenshtein_bp() got an unexpected keyword argument 'MAX_LEN'"),
        (("a", "b"), {"max_lén": 1}, "levenshtein_bp() got an unexpected keyword argument 'max_lén'"),
        # A name without a UTF-8 form matches nothing.
        (("a", "b"), {"\ud800": 1}, "levenshtein_bp() got an unexpected keyword argument '\ud800'"),
    ],
)
def test_binding_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        levenshtein_bp(*args, **kwargs)
    assert str(info.value) == message
    assert not hasattr(info.value, "__notes__")


def keyword_named(name, render):
    """A str subclass keyword whose __str__ is `render`."""
    cls = type("Keyword", (str,), {"__str__": render, "__hash__": str.__hash__, "__eq__": str.__eq__})
    return cls(name)


def raise_runtime(self):
    raise RuntimeError("str() failed")


@pytest.mark.parametrize(
    "keyword, message",
    [
        # Unexpected keywords are shown as str() renders them, the name's own
        # text when str() fails; a repeated one is shown by its own text.
        (keyword_named("zz", lambda self: "rendered"), "got an unexpected keyword argument 'rendered'"),
        (keyword_named("zz", raise_runtime), "got an unexpected keyword argument 'zz'"),
        (keyword_named("zz", lambda self: 42), "got an unexpected keyword argument 'zz'"),
        (keyword_named("str_2", lambda self: "str_1"), "got multiple values for argument 'str_2'"),
        (keyword_named("str_2", raise_runtime), "got multiple values for argument 'str_2'"),
    ],
)
def test_keyword_names_that_render_oddly(keyword, message):
    with pytest.raises(TypeError) as info:
        levenshtein_bp("a", "b", **{keyword: 1})
    assert str(info.value) == "levenshtein_bp() " + message


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("kitten", "sitting"), {}),
        ((), {"str_1": "kitten", "str_2": "sitting"}),
        ((), {"str_2": "sitting", "str_1": "kitten"}),
        (("kitten",), {"str_2": "sitting", "score_cutoff": None}),
        ((), {"score_cutoff": 5, "case_insensitive": False, "max_len": 7, "str_2": "sitting", "str_1": "kitten"}),
        (("kitten", "sitting", None, None, None), {}),
        ((), {StrSubclass("str_1"): "kitten", "str_2": "sitting"}),
    ],
)
def test_every_parameter_binds_by_position_or_keyword(args, kwargs):
    assert levenshtein_bp(*args, **kwargs) == 3


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "bind() missing 4 required positional arguments: 'a', 'b', 'c', and 'd'"),
        ((), {"d": 1}, "bind() missing 3 required positional arguments: 'a', 'b', and 'c'"),
        ((1,), {"c": 1}, "bind() missing 2 required positional arguments: 'b' and 'd'"),
        ((1, 2, 3), {"e": 1}, "bind() missing 1 required positional argument: 'd'"),
        ((1, 2, 3, 4, 5, 6), {}, "bind() takes from 4 to 5 positional arguments but 6 were given"),
    ],
)
def test_binder_lists_and_counts(testing, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        testing.bind(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda t: t.raise_fault(1), "raise_fault() takes 0 positional arguments but 1 was given"),
        (lambda t: t.call(len, len), "call() takes 1 positional arguments but 2 were given"),
    ],
)
def test_too_many_without_optional_parameters(testing, call, message):
    with pytest.raises(TypeError) as info:
        call(testing)
    assert str(info.value) == message


def test_binder_fills_slots_and_leaves_the_rest_absent(testing):
    assert testing.bind(1, 2, d=4, c=3) == (1, 2, 3, 4, ...)
    assert testing.bind(1, 2, 3, 4, None) == (1, 2, 3, 4, None)


# --- conversions ---------------------------------------------------------------


def conversion_error(kwargs):
    arguments = {"str_1": "abc", "str_2": "abd", **kwargs}
    with pytest.raises(Exception) as info:
        levenshtein_bp(**arguments)
    return info.value


@pytest.mark.parametrize(
    "kwargs, error_type, message, param",
    [
        ({"str_1": None}, TypeError, "'None' is not an instance of 'str'", "str_1"),
        ({"str_1": 1}, TypeError, "'int' object is not an instance of 'str'", "str_1"),
        ({"str_2": b"abd"}, TypeError, "'bytes' object is not an instance of 'str'", "str_2"),
        ({"str_2": Holder.Value()}, TypeError, "'Holder.Value' object is not an instance of 'str'", "str_2"),
        ({"str_2": ["a"]}, TypeError, "'list' object is not an instance of 'str'", "str_2"),
        ({"str_2": "x\ud800"}, UnicodeEncodeError, None, "str_2"),
        ({"max_len": -1}, OverflowError, None, "max_len"),
        ({"max_len": 2**64}, OverflowError, None, "max_len"),
        ({"max_len": 1.0}, TypeError, None, "max_len"),
        ({"max_len": "3"}, TypeError, None, "max_len"),
        ({"max_len": Index(-5)}, OverflowError, None, "max_len"),
        ({"max_len": IndexRaising()}, ValueError, "no index today", "max_len"),
        ({"score_cutoff": -1}, OverflowError, None, "score_cutoff"),
        ({"score_cutoff": 0.5}, TypeError, None, "score_cutoff"),
        ({"case_insensitive": 1}, TypeError, "'int' object is not an instance of 'bool'", "case_insensitive"),
        ({"case_insensitive": 0}, TypeError, "'int' object is not an instance of 'bool'", "case_insensitive"),
        ({"case_insensitive": "yes"}, TypeError, "'str' object is not an instance of 'bool'", "case_insensitive"),
        (
            {"case_insensitive": fake_numpy_type("bool", module="not_numpy")()},
            TypeError,
            "'bool' object is not an instance of 'bool'",
            "case_insensitive",
        ),
        (
            {"case_insensitive": fake_numpy_type("bool")()},
            TypeError,
            "object of type '<class 'numpy.bool'>' does not define a '__bool__' conversion",
            "case_insensitive",
        ),
        (
            {"case_insensitive": fake_numpy_type("bool_")()},
            TypeError,
            "object of type '<class 'numpy.bool_'>' does not define a '__bool__' conversion",
            "case_insensitive",
        ),
        (
            {"case_insensitive": fake_numpy_type("bool", {"__bool__": raise_from_bool})()},
            ZeroDivisionError,
            "truth unknown",
            "case_insensitive",
        ),
    ],
)
def test_conversion_errors_keep_their_exception_and_gain_a_note(kwargs, error_type, message, param):
    error = conversion_error(kwargs)
    assert type(error) is error_type
    if message is not None:
        assert str(error) == message
    assert error.__notes__ == [f"while processing '{param}'"]


def test_a_failing_add_note_leaves_the_exception_as_raised():
    class NoNotes(Exception):
        def add_note(self, note):
            raise RuntimeError("no notes accepted")

    class Index:
        def __index__(self):
            raise NoNotes("from __index__")

    error = conversion_error({"max_len": Index()})
    assert type(error) is NoNotes
    assert str(error) == "from __index__"
    assert error.__context__ is None
    assert not hasattr(error, "__notes__")


@pytest.mark.parametrize("value", [1.5, "3", b"3", [3]])
def test_size_conversion_raises_cpythons_own_error(value):
    error = conversion_error({"max_len": value})
    with pytest.raises(TypeError) as reference:
        operator.index(value)
    assert str(error) == str(reference.value)


@pytest.mark.parametrize(
    "max_len, accepted",
    [
        (None, True),
        (3, True),
        (2, False),
        (True, False),  # bool is an int: True is a limit of 1
        (Index(3), True),
        (Index(2), False),
        (IntWithBrokenIndex(3), True),
    ],
)
def test_max_len_accepts_integers_and_index(max_len, accepted):
    if accepted:
        assert levenshtein_bp("abc", "abd", max_len=max_len) == 1
    else:
        with pytest.raises(ValueError, match=r"^InputTooLong \{ which: \"str_1\", len: 3, limit: \d \}$"):
            levenshtein_bp("abc", "abd", max_len=max_len)


def test_max_len_true_is_a_limit_of_one():
    with pytest.raises(ValueError) as info:
        levenshtein_bp("ab", "a", max_len=True)
    assert str(info.value) == 'InputTooLong { which: "str_1", len: 2, limit: 1 }'


@pytest.mark.parametrize(
    "case_insensitive, expected",
    [
        (None, 3),
        (False, 3),
        (True, 0),
        (fake_numpy_type("bool", {"__bool__": lambda self: True})(), 0),
        (fake_numpy_type("bool_", {"__bool__": lambda self: False})(), 3),
    ],
)
def test_case_insensitive_values(case_insensitive, expected):
    assert levenshtein_bp("ABC", "abc", case_insensitive=case_insensitive) == expected


def test_a_str_subclass_is_text():
    assert levenshtein_bp(StrSubclass("saturday"), StrSubclass("sunday")) == 3


def test_numpy_booleans():
    numpy = pytest.importorskip("numpy")
    assert levenshtein_bp("ABC", "abc", case_insensitive=numpy.True_) == 0
    assert levenshtein_bp("ABC", "abc", case_insensitive=numpy.False_) == 3
    assert levenshtein_bp("ABC", "abc", case_insensitive=numpy.bool_(True)) == 0
    assert levenshtein_bp("abc", "abd", max_len=numpy.int64(3)) == 1
    for refused, name in [(numpy.int64(1), "int64"), (numpy.array([True]), "ndarray")]:
        error = conversion_error({"case_insensitive": refused})
        assert type(error) is TypeError
        assert str(error) == f"'{name}' object is not an instance of 'bool'"
        assert error.__notes__ == ["while processing 'case_insensitive'"]


@pytest.mark.parametrize(
    "args, kwargs, param",
    [
        ((1, None), {"max_len": -1, "case_insensitive": 1}, "str_1"),
        (("a", None), {"max_len": -1, "case_insensitive": 1}, "str_2"),
        (("a", "b"), {"case_insensitive": 1, "max_len": -1}, "max_len"),
        (("a", "b"), {"score_cutoff": -1, "case_insensitive": 1}, "case_insensitive"),
    ],
)
def test_first_bad_argument_in_signature_order_wins(args, kwargs, param):
    with pytest.raises((TypeError, OverflowError)) as info:
        levenshtein_bp(*args, **kwargs)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_nothing_after_the_first_failure_is_converted():
    later = Index(3)
    with pytest.raises(TypeError):
        levenshtein_bp(1, "b", max_len=later)
    assert later.calls == 0


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1,), {}, "levenshtein_bp() missing 1 required positional argument: 'str_2'"),
        ((None, None), {"foo": 1}, "levenshtein_bp() got an unexpected keyword argument 'foo'"),
        ((1, 2, 3, 4, 5, 6), {}, "levenshtein_bp() takes from 2 to 5 positional arguments but 6 were given"),
    ],
)
def test_binding_errors_win_over_conversion_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        levenshtein_bp(*args, **kwargs)
    assert str(info.value) == message


# --- reference counts -------------------------------------------------------------


def fresh_text(text):
    """A new str object of its own, never interned or cached."""
    return "".join([text, "#"])[:-1]


@pytest.mark.parametrize(
    "make_kwargs",
    [
        pytest.param(lambda: {"max_len": Index(20), "score_cutoff": Index(5)}, id="success"),
        pytest.param(lambda: {"max_len": Index(2)}, id="value-error"),
        pytest.param(lambda: {"case_insensitive": fresh_text("yes")}, id="conversion-error"),
        pytest.param(lambda: {"foo": Index(1)}, id="binding-error"),
        pytest.param(lambda: {"max_len": IndexRaising()}, id="raising-index"),
    ],
)
def test_argument_reference_counts_are_unchanged(make_kwargs):
    str_1, str_2 = fresh_text("kitten"), fresh_text("sitting\u00e9")
    kwargs = make_kwargs()
    watched = [str_1, str_2, *kwargs.values()]
    before = [sys.getrefcount(value) for value in watched]
    for _ in range(3):
        try:
            levenshtein_bp(str_1, str_2, **kwargs)
        except (TypeError, ValueError):
            pass
    assert [sys.getrefcount(value) for value in watched] == before


def test_refused_surrogate_string_keeps_its_reference_count():
    str_2 = fresh_text("x\ud800")
    before = sys.getrefcount(str_2)
    for _ in range(3):
        try:
            levenshtein_bp("a", str_2)
        except UnicodeEncodeError:
            pass
    assert sys.getrefcount(str_2) == before
