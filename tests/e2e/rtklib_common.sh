# What the rtklib position checks share, sourced by them: rnx2rtkp itself, the
# generator's true receiver position, and the single-point settings.
#
# Broadcast ionosphere (the Klobuchar parameters of our navigation headers) and
# Saastamoinen troposphere: the generator puts these delays, the relativistic
# clock term and the broadcast group delays into every pseudorange. Single
# frequency: L1 (E1, G1) code alone.

rnx2rtkp=$(command -v rnx2rtkp || true)
if [[ -z $rnx2rtkp ]]; then
  echo "FAIL: rnx2rtkp not found; install Debian's rtklib package (scripts/install-deps.sh does)" >&2
  exit 1
fi

# A number of the generator's summary (x, y, z, epochs).
summary_value() { sed -n "s/^ *\"$2\": *\([-0-9.]*\),\{0,1\}$/\1/p" "$1" | head -n 1; }

# Sets tx, ty and tz from the generator's summary FILE.
read_truth() {
  tx=$(summary_value "$1" x) ty=$(summary_value "$1" y) tz=$(summary_value "$1" z)
  [[ -n $tx && -n $ty && -n $tz ]] || { echo "FAIL: no receiver position in the generator's summary" >&2; exit 1; }
}

# Writes the single-point settings to FILE.
write_single_point_settings() {
  cat > "$1" <<'CONF'
pos1-posmode       =single
pos1-elmask        =10
pos1-ionoopt       =brdc
pos1-tropopt       =saas
pos1-sateph        =brdc
pos1-frequency     =l1
out-solformat      =xyz
out-outhead        =on
CONF
}
