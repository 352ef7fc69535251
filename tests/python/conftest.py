import pytest


def outcome(function, *args, **kwargs):
    """The call's result, or its exception as (type name, text).

    Two calls that must behave alike are compared through this, so the
    comparison holds whether the library returns bars or refuses the input.
    """
    try:
        return function(*args, **kwargs)
    except Exception as error:  # noqa: BLE001
        return (type(error).__name__, str(error))


@pytest.fixture
def call_outcome():
    return outcome
