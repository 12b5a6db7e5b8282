#!/usr/bin/env bash
# Installs what is needed, builds the release tools and installs them under
# /usr/local (programs, man pages, bash completion, desktop entry), installs the
# Python package for Debian's python3 and converts the shipped sample log into
# RINEX 2.11 and RINEX 3.04 files in out/. Running it again installs over the
# first run's files.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DOBSFORGE_TESTS=OFF >/dev/null
cmake --build build --parallel
# obsforge-cli, obsforge and obsforge-mklog in /usr/local/bin, their man pages,
# completion, desktop entry and icon; build/install_manifest.txt lists them.
if ! cmake --install build --prefix /usr/local >build/install.log; then
  cat build/install.log >&2
  exit 1
fi
# The man page index, so that apropos and man -k find the pages too.
if command -v mandb >/dev/null; then mandb --quiet || true; fi
echo
echo "== installed under /usr/local"
sed 's|^/usr/local/|  |' build/install_manifest.txt

# The Python package for Debian's python3 (whose NumPy, xarray and Dask it uses),
# built in the same build folder. It goes to /usr/local, beside Debian's own
# packages; .python-version makes pyenv's python3 that interpreter here too.
OBSFORGE_BUILD_DIR="$PWD/build" /usr/bin/python3 -m pip install --quiet --no-build-isolation --no-index \
  --no-deps --break-system-packages --root-user-action=ignore ./python

sample=examples/sample.dat
mkdir -p out
echo
# --overwrite: a second run replaces the files of the first instead of refusing them.
echo "== obsforge-cli convert --rinex2 --rinex3 --overwrite -o out/ $sample"
obsforge-cli convert --rinex2 --rinex3 --overwrite -o out/ "$sample"
echo
echo "== files in out/"
ls -l out/
echo
echo "== python3 -c \"import obsforge; print(obsforge.read('$sample'))\""
python3 -c "import obsforge; print(obsforge.read('$sample'))"
