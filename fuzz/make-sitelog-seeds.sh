#!/usr/bin/env bash
# Writes the seed corpus of the site-log fuzz target: the real site logs, the test
# suite's own logs and small variants of them (units after values, letters outside
# ASCII in UTF-8 and Latin-1, an XML site log, entries that contradict each other,
# a malformed ID, values that are no number or date).
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/corpus/sitelog
mkdir -p "$out"
rm -f "$out"/seed-*
real=tests/data/sitelog/real
cp "$real/alic_20170223.log" "$out/seed-alic.log"
cp "$real/fyha_20161220.log" "$out/seed-fyha.log"
cp tests/data/sitelog/abcd_20240115.log "$out/seed-version1.log"
cp tests/data/sitelog/wxyz00deu_20240301.log "$out/seed-version2.log"
# ALIC's agency with accents, in UTF-8 and in Latin-1.
sed 's/Geoscience Australia/Météo-France Guadeloupe, Pôle Géodésie/' "$real/alic_20170223.log" \
  >"$out/seed-utf8.log"
iconv -f UTF-8 -t LATIN1 "$out/seed-utf8.log" >"$out/seed-latin1.log"
# Units after more values, and values that are no number or date.
sed -e 's/^\(       [XYZ] coordinate (m)       : [0-9.-]*\)$/\1 m/' \
  -e 's/^\(     Marker->ARP [A-Za-z .()]*: [0-9.-]*\)$/\1 (m)/' "$real/alic_20170223.log" \
  >"$out/seed-units.log"
sed -e '0,/X coordinate (m)       : .*/s//X coordinate (m)       : 12a/' \
  -e '0,/Date Installed           : 2011-12-20T09:18Z/s//Date Installed           : 2011-13-20T09:18Z/' \
  -e 's/Marker->ARP Up Ecc. (m)  : .*/Marker->ARP Up Ecc. (m)  : 165 mm/' \
  "$real/fyha_20161220.log" >"$out/seed-problems.log"
# Receiver entries that overlap and share an installation date.
sed -e 's/Date Removed             : 2015-06-23T13:15Z/Date Removed             : 2016-01-01T00:00Z/' \
  -e 's/Date Installed           : 2016-12-20T08:55Z/Date Installed           : 2016-04-04T17:19Z/' \
  "$real/fyha_20161220.log" >"$out/seed-contradictions.log"
# A malformed nine-character ID, and an XML site log.
sed 's/Four Character ID        : ALIC/Nine Character ID        : AL1C0XAUS/' \
  "$real/alic_20170223.log" >"$out/seed-nine-id.log"
cat >"$out/seed-geodesyml.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<geo:GeodesyML xmlns:geo="urn:xml-gov-au:icsm:egeodesy:0.4" gml:id="GeodesyML">
  <geo:siteLog gml:id="alic">
    <geo:siteIdentification><geo:fourCharacterID>ALIC</geo:fourCharacterID></geo:siteIdentification>
  </geo:siteLog>
</geo:GeodesyML>
XML
ls -l "$out"
