"""The package's build: setuptools as pyproject.toml describes it, plus the
export table. The package reads protocol/exports.json of the source tree
for its exports' argument types; a built package (wheel or sdist) carries a
copy as dbwire/exports.json, written here from the tree's table (or, in an
sdist, from the copy it carries)."""
import shutil
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
TREE_TABLE = HERE.parent / "protocol" / "exports.json"
SDIST_TABLE = HERE / "src" / "dbwire" / "exports.json"


def _table() -> Path:
    for place in (TREE_TABLE, SDIST_TABLE):
        if place.is_file():
            return place
    raise SystemExit("dbwire: the export table is missing (%s or %s)" % (TREE_TABLE, SDIST_TABLE))


class BuildPy(build_py):
    def run(self) -> None:
        super().run()
        target = Path(self.build_lib) / "dbwire" / "exports.json"
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(_table(), target)


class Sdist(sdist):
    def make_release_tree(self, base_dir: str, files: list) -> None:
        super().make_release_tree(base_dir, files)
        target = Path(base_dir) / "src" / "dbwire" / "exports.json"
        if not target.exists():
            shutil.copyfile(_table(), target)


setup(cmdclass={"build_py": BuildPy, "sdist": Sdist})
