"""Trading SDK: stock orders, account queries and pushed notices over one
TLS WebSocket to the broker's trading server."""

from . import _kestal_velm
from ._kestal_velm import *  # noqa: F401,F403

__all__ = list(_kestal_velm.__all__)
