#!/usr/bin/env bash
# Installs what is needed, builds the release tools, installs the Python package
# for Debian's python3 and converts the shipped sample log into RINEX 2.11 and
# RINEX 3.04 files in out/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DOBSFORGE_TESTS=OFF >/dev/null
cmake --build build --parallel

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
./build/cli/obsforge-cli convert --rinex2 --rinex3 --overwrite -o out/ "$sample"
echo
echo "== files in out/"
ls -l out/
echo
echo "== python3 -c \"import obsforge; print(obsforge.read('$sample'))\""
python3 -c "import obsforge; print(obsforge.read('$sample'))"
