"""The order-vocabulary enum classes: members, text form, int(), == and !=,
unhashable, no constructor, final, single class object."""

import pytest

import kestal_velm
from kestal_velm import _kestal_velm

REGISTERED_ENUMS = {
    "BSAction": ["Buy", "Sell", "UnSupported", "UnDefined"],
    "TimeInForce": ["ROD", "FOK", "IOC", "UnSupported", "UnDefined"],
    "OrderType": ["Stock", "Margin", "Short", "SBL", "DayTrade", "UnSupported", "UnDefined"],
    "PriceType": ["Limit", "Market", "LimitUp", "LimitDown", "Reference", "UnSupported", "UnDefined"],
    "MarketType": ["Common", "Fixing", "Odd", "IntradayOdd", "Emg", "EmgOdd", "UnSupported", "UnDefined"],
    "CallPut": ["Call", "Put", "UnDefined"],
    "ConditionMarketType": ["Common", "Fixing", "Odd", "IntradayOdd"],
    "ConditionOrderType": ["Stock", "Margin", "Short"],
    "ConditionPriceType": ["Limit", "Market", "BidPrice", "AskPrice", "MatchedPrice", "LimitUp",
                           "LimitDown", "Reference"],
    "TradingType": ["Reference", "Scheduled"],
    "Operator": ["GreaterThanOrEqual", "LessThanOrEqual", "GreaterThan", "LessThan"],
    "TriggerContent": ["BidPrice", "AskPrice", "MatchedPrice", "TotalQuantity", "Time"],
    "TimeSliceOrderType": [f"Type{i}" for i in range(1, 8)],
    "StopSign": ["Full", "Partial", "UntilEnd"],
    "ConditionStatus": [f"Type{i}" for i in range(1, 12)],
    "HistoryStatus": [f"Type{i}" for i in range(1, 7)],
    "Direction": ["Up", "Down"],
}

FUTOPT_ENUMS = ["FutOptPriceType", "FutOptOrderType", "FutOptMarketType"]


def all_members():
    for cls_name, names in REGISTERED_ENUMS.items():
        cls = getattr(kestal_velm, cls_name)
        for value, name in enumerate(names):
            yield cls, name, value


@pytest.mark.parametrize("cls_name", sorted(REGISTERED_ENUMS))
def test_class_shape(cls_name):
    cls = getattr(kestal_velm, cls_name)
    assert cls.__name__ == cls_name
    assert cls.__qualname__ == cls_name
    assert cls.__module__ == "builtins"
    assert cls.__doc__ is None
    assert cls.__bases__ == (object,)
    # members are class attributes in variant order, nothing else is added
    members = [n for n, v in vars(cls).items() if isinstance(v, cls)]
    assert members == REGISTERED_ENUMS[cls_name]
    for args in ((), (0,), ("Buy",)):
        with pytest.raises(TypeError, match="^No constructor defined$"):
            cls(*args)
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


def test_every_member_text_int_and_equality():
    for cls, name, value in all_members():
        member = getattr(cls, name)
        text = f"{cls.__name__}.{name}"
        assert repr(member) == text
        assert str(member) == text
        assert f"{member}" == text
        assert int(member) == value
        assert member is getattr(cls, name)
        assert member == value and value == member
        assert not (member != value)
        assert member == member and not (member != member)
        for other_name in REGISTERED_ENUMS[cls.__name__]:
            if other_name != name:
                assert member != getattr(cls, other_name)
                assert not (member == getattr(cls, other_name))


@pytest.mark.parametrize(
    "left, right, equal",
    [
        ("BSAction.Sell", "1", True),
        ("BSAction.Sell", "True", True),
        ("BSAction.Buy", "False", True),
        ("BSAction.Buy", "0.0", False),
        ("BSAction.Buy", "'Buy'", False),
        ("BSAction.Buy", "None", False),
        ("BSAction.Buy", "2**70", False),
        ("BSAction.Buy", "-2**70", False),
        ("BSAction.Buy", "OrderType.Stock", False),  # same value, other class
        ("MarketType.UnDefined", "7", True),
        ("ConditionStatus.Type11", "10", True),
        ("BSAction.Sell", "Idx(1)", True),
        ("BSAction.Sell", "BadIdx()", False),
    ],
)
def test_comparison_table(left, right, equal):
    class Idx:
        def __init__(self, v):
            self.v = v

        def __index__(self):
            return self.v

    class BadIdx:
        def __index__(self):
            raise ValueError("no index")

    env = dict(vars(kestal_velm), Idx=Idx, BadIdx=BadIdx)
    a, b = eval(left, env), eval(right, env)
    assert (a == b) is equal
    assert (b == a) is equal
    assert (a != b) is (not equal)
    assert (b != a) is (not equal)


def test_ordering_hash_index_and_truth_are_refused_or_default():
    from kestal_velm import BSAction, OrderType

    for op in ("<", "<=", ">", ">="):
        with pytest.raises(TypeError):
            eval(f"a {op} b", {"a": BSAction.Buy, "b": BSAction.Sell})
    with pytest.raises(TypeError):
        sorted([BSAction.Sell, BSAction.Buy])
    with pytest.raises(TypeError):
        hash(BSAction.Buy)
    with pytest.raises(TypeError):
        {BSAction.Buy}
    with pytest.raises(TypeError):
        {OrderType.Stock: 1}
    assert BSAction.Sell in [BSAction.Buy, BSAction.Sell]
    with pytest.raises(TypeError):
        [0, 1][BSAction.Sell]
    with pytest.raises(TypeError):
        float(BSAction.Sell)
    assert bool(BSAction.Buy) is True  # value 0, truth value still true


def test_members_hold_no_instance_state():
    from kestal_velm import BSAction

    with pytest.raises(AttributeError):
        BSAction.Buy.extra = 1
    with pytest.raises(AttributeError):
        BSAction.Buy.__dict__  # noqa: B018 - no instance dictionary
    import weakref

    with pytest.raises(TypeError):
        weakref.ref(BSAction.Buy)


@pytest.mark.parametrize("name", FUTOPT_ENUMS + ["Account", "CustomReturnType", "Stock", "Accounting"])
def test_unregistered_classes_are_not_module_attributes(name):
    assert not hasattr(_kestal_velm, name)
    assert not hasattr(kestal_velm, name)
