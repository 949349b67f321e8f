#!/usr/bin/env bash
# Makes the Debian package of the build tree $1 with cpack, unpacks it into a scratch root with
# dpkg -x and checks what an installation needs: the programs, the desktop entry, the icons, the
# file types and the manual pages; dependencies found from the programs plus GAP; and that the
# installed vesk runs. Nothing outside the scratch directory changes.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >cpack.log 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack could not make the package"; }
debs=("$scratch"/out/vesk_*.deb)
[ -f "${debs[0]}" ] || fail "no vesk_*.deb in $(ls "$scratch/out")"
deb=${debs[0]}

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for dep in gap libqt6widgets6 libc6; do
  [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "the package does not depend on $dep"
done

root=$scratch/root
dpkg -x "$deb" "$root"
expected=(
  usr/bin/vesk usr/bin/gapcheck
  usr/share/applications/vesk.desktop
  usr/share/mime/packages/vesk.xml
  usr/share/man/man1/vesk.1 usr/share/man/man1/gapcheck.1
)
for size in 16 32 48 64; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/vesk.png")
done
if [ -e "$build/launcher/gap-launcher" ]; then
  expected+=(usr/bin/gap-launcher)
fi
for f in "${expected[@]}"; do
  [ -f "$root/$f" ] || fail "the package lacks /$f"
done
unexpected=$(cd "$root" && find . -type f | grep -v -e '^\./usr/bin/' -e '^\./usr/share/' || true)
[ -z "$unexpected" ] || fail "files outside /usr/bin and /usr/share: $unexpected"

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/vesk.desktop" ||
    fail "the desktop entry is not valid"
fi

version=$("$root/usr/bin/vesk" --version)
echo "installed vesk --version: $version"
[[ $version == *"$(dpkg-deb -f "$deb" Version)"* ]] || fail "vesk --version says '$version'"

# The file types, as the desktop finds them: a worksheet archive by its first member (whatever
# its name), and by name.
if command -v update-mime-database >/dev/null && command -v xdg-mime >/dev/null &&
   command -v mimetype >/dev/null; then
  data=$scratch/data
  mkdir -p "$data/mime/packages" "$scratch/files"
  cp "$root/usr/share/mime/packages/vesk.xml" "$data/mime/packages/"
  update-mime-database "$data/mime"
  python3 - "$scratch/files" <<'EOF'
import sys, zipfile
d = sys.argv[1]
for name in ("sheet.vws", "workspace.vwp", "renamed.bin"):
    with zipfile.ZipFile(f"{d}/{name}", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("info.ini", "[vws]\nversion=1.0\nworksheet=worksheet.xml\n")
        z.writestr("worksheet.xml", "<vesk-worksheet/>")
with zipfile.ZipFile(f"{d}/other.zip", "w") as z:
    z.writestr("readme.txt", "not a worksheet")
EOF
  query() { XDG_DATA_HOME=$data XDG_DATA_DIRS=/usr/share xdg-mime query filetype "$1"; }
  for pair in sheet.vws:application/x-vesk-worksheet workspace.vwp:application/x-vesk-workspace \
              renamed.bin:application/x-vesk-worksheet other.zip:application/zip; do
    file=${pair%%:*}
    want=${pair#*:}
    got=$(query "$scratch/files/$file")
    [ "$got" = "$want" ] || fail "xdg-mime names $file '$got', not '$want'"
  done
else
  echo "SKIP the file-type check: update-mime-database, xdg-mime or mimetype is missing"
fi
echo "package ok: $(basename "$deb")"
