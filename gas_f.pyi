# Type stubs of the gas_f extension module (placeholder, completed with the example driver).
from typing import Any

def __getattr__(name: str) -> Any: ...
