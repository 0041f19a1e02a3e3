"""The source folders form layers: a file includes only its own folder and
the folders below it. Calls go down, notices come up through channels and
callbacks, never through an include that reaches up."""

from __future__ import annotations

import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# From the bottom up; folders on one level do not include each other.
LEVELS = [
    {"foundation"},
    {"transport", "cert"},
    {"kestal/models"},
    {"kestal"},
    {"kestal/kestal_sdk"},
    {"python"},
]
FOLDERS = sorted((f for level in LEVELS for f in level), key=len, reverse=True)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def level_of(folder: str) -> int:
    return next(i for i, level in enumerate(LEVELS) if folder in level)


def violations(core: Path, binding: Path) -> list[str]:
    """Every include of a folder that is not below the including file's own."""

    def folder_of(path: Path) -> str:
        if binding in path.parents:
            return "python"
        rel = path.relative_to(core).parent.as_posix()
        found = next((f for f in FOLDERS if rel == f or rel.startswith(f + "/")), None)
        assert found, f"{path} is in no known folder"
        return found

    wrong = []
    for base in (core, binding):
        for path in sorted(p for p in base.rglob("*") if p.suffix in {".hpp", ".cpp", ".h"}):
            own = folder_of(path)
            for include in INCLUDE.findall(path.read_text(encoding="utf-8")):
                if not (core / include).exists():
                    continue  # the binding's own headers, or outside the project
                target = folder_of(core / include)
                if target != own and level_of(target) >= level_of(own):
                    wrong.append(f"{path} includes {include} ({target} is not below {own})")
    return wrong


def test_no_file_includes_a_folder_above_its_own_or_beside_it():
    wrong = violations(ROOT / "sdk-core" / "src", ROOT / "python" / "src")
    assert not wrong, "\n".join(wrong)


def test_reaching_up_or_across_is_caught(tmp_path):
    core, binding = tmp_path / "src", tmp_path / "binding"
    for folder in ("foundation", "transport", "cert", "kestal/models", "kestal/kestal_sdk"):
        (core / folder).mkdir(parents=True)
    binding.mkdir()
    (core / "kestal" / "ws_connector.hpp").write_text("#pragma once\n")
    (core / "cert" / "cert.hpp").write_text("#pragma once\n")
    (core / "foundation" / "error.hpp").write_text("#pragma once\n")
    (core / "kestal" / "models" / "up.hpp").write_text('#include "kestal/ws_connector.hpp"\n')
    (core / "transport" / "across.hpp").write_text('#include "cert/cert.hpp"\n#include "foundation/error.hpp"\n')
    (binding / "fine.cpp").write_text('#include "kestal/ws_connector.hpp"\n#include "own.hpp"\n')
    wrong = violations(core, binding)
    assert len(wrong) == 2, wrong
    assert any("up.hpp includes kestal/ws_connector.hpp" in w for w in wrong)
    assert any("across.hpp includes cert/cert.hpp" in w for w in wrong)
