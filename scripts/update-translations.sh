#!/usr/bin/env bash
# Brings the Hungarian catalogue up to date with the program's translatable texts, keeping every
# translation that still has its source text. New texts arrive as unfinished entries (lupdate's
# same-text heuristic may propose a translation found under another context); texts that left the
# sources are dropped unless --keep-obsolete is given.
#
# The texts come from three kinds of call:
#   tr("...")                                  form texts, in the class's context;
#   Tr("...") inside "namespace <unit> {"      resource strings of a window's unit, in the
#                                              context <unit> (the helper's namespace);
#   TResourceString rs("<unit>.<id>", "...")   the Qt-free libraries' texts, in the context <unit>.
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

# The libraries' texts, written as the calls that lupdate reads. A Tr helper whose context is not
# the name of its namespace would be filed under the wrong context, so it stops the update.
find "${sources[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
  xargs -0 perl -0777 -ne '
    while (/\bTResourceString\s+\w+\s*[({]\s*"([A-Za-z0-9_]+)\.[A-Za-z0-9_]+"\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)[)}]/g) {
      print "QT_TRANSLATE_NOOP(\"$1\", $2);\n";
    }
    while (/\bQString\s+Tr\s*\(\s*const\s+char\s*\*\s*\w+\s*\)\s*\{\s*return\s+QCoreApplication::translate\(\s*"([^"]+)"/g) {
      my ($context, $at) = ($1, pos);
      my @open = (substr($_, 0, $at) =~ /\bnamespace\s+(\w+)\s*\{/g);
      if (!@open || $open[-1] ne $context) {
        print STDERR "$ARGV: Tr uses the context \"$context\" outside \"namespace $context {\"\n";
        $failed = 1;
      }
    }
    END { exit 1 if $failed }
  ' > "$scratch/LibraryTexts.cpp"

# lupdate warns that the Tr helpers' namespaces lack Q_OBJECT; they are namespaces, not classes.
"$lupdate" -locations none -tr-function-alias tr+=Tr $obsolete_option \
  "${sources[@]}" "$scratch/LibraryTexts.cpp" -ts "$catalogue" 2>&1 |
  { grep -v -e 'lacks Q_OBJECT macro' || true; }
exit "${PIPESTATUS[0]}"
