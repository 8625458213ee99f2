"""Helpers the Python checks share."""


def dig(value, *keys):
    """value[k1][k2]... or None where a key or an index is missing, so that a check fails with its
    message instead of the script with a TypeError."""
    for k in keys:
        try:
            value = value[k]
        except (KeyError, IndexError, TypeError):
            return None
    return value
