"""Numbers as the terminal, the pages and the CSV files show them. One formatter serves
them all, so that a figure never reads as a signed zero: a value that its form rounds to
zero is shown without a sign (0, 0.00%), whichever side of zero it lies on, and every value
that does not round to zero keeps its own sign.
"""

import re

# A sign before a number whose digits are all zeros, in any of format()'s forms.
_SIGNED_ZERO = re.compile(r"[+-]((?:0+\.?0*|\.0+)(?:[eE][+-]?[0-9]+)?%?)", re.ASCII)


def figure(value: float, form: str) -> str:
    """`value` in format()'s `form` (".4g", "+.2f", ".1%"), with no sign on a zero."""
    text = format(value, form)
    zero = _SIGNED_ZERO.fullmatch(text)
    return zero[1] if zero else text


def percent_change(value: float) -> str:
    """A change in percent as a person reads it: '+3.25%', '-0.40%', '0.00%'."""
    return figure(value, "+.2f") + "%"
