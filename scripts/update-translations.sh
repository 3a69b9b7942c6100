#!/usr/bin/env bash
# Brings the Hungarian catalogue up to date with the program's translatable texts, keeping every
# translation that still has its source text. New texts arrive as unfinished entries (lupdate's
# same-text heuristic may propose a translation found under another context); texts that left the
# sources are dropped unless --keep-obsolete is given.
#
# lupdate reads tr() of the classes and QCoreApplication::translate calls itself;
# scripts/translatable-texts.pl hands it the texts of the units' Tr helpers and the Qt-free
# libraries' TResourceString texts (see there).
#
# Usage: scripts/update-translations.sh [--keep-obsolete] [--ts FILE] [SOURCE_FOLDER...]
#   --ts FILE        the catalogue to update (default: i18n/tavrok_hu.ts)
#   SOURCE_FOLDER    folders scanned for texts (default: src); several folders give the union
# LUPDATE may name the lupdate program; otherwise Qt 6's one is looked for.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
catalogue="$root/i18n/tavrok_hu.ts"
obsolete_option=-no-obsolete
sources=()
while [ $# -gt 0 ]; do
  case "$1" in
    --keep-obsolete) obsolete_option= ;;
    --ts) catalogue="$2"; shift ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) sources+=("$1") ;;
  esac
  shift
done
[ ${#sources[@]} -gt 0 ] || sources=("$root/src")

lupdate=${LUPDATE:-}
if [ -z "$lupdate" ]; then
  for candidate in /usr/lib/qt6/bin/lupdate "$(command -v lupdate-qt6 || true)" \
                   "$(command -v lupdate || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then lupdate=$candidate; break; fi
  done
fi
if [ -z "$lupdate" ]; then
  echo "lupdate not found (Debian package qt6-l10n-tools); set LUPDATE" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

find "${sources[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
  xargs -0 perl "$root/scripts/translatable-texts.pl" > "$scratch/HelperTexts.cpp"

"$lupdate" -locations none $obsolete_option "${sources[@]}" "$scratch/HelperTexts.cpp" \
  -ts "$catalogue"
