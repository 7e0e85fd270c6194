#!/usr/bin/env bash
# Builds the Debian package and the TGZ from the build with cpack and checks them: both hold the
# same tree; the package's dependencies come from the binaries plus the Japanese font; it has no
# maintainer scripts (so removing it leaves nothing behind: no postrm keeps it in dpkg's database);
# its lzhtool runs; lintian (when installed) reports no error and no warning. Exits 77 (skipped)
# without dpkg-deb.
#   package_test.sh BUILD_DIR GUI(0|1)
set -euo pipefail
build=$1 gui=$2
if ! command -v dpkg-deb >/dev/null; then
    echo "dpkg-deb is not installed: no package built"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

(cd "$build" && "${CPACK:-cpack}" -G "DEB;TGZ" -B "$work/out") >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
debs=("$work"/out/*.deb) tgzs=("$work"/out/*.tar.gz)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] && [ ${#tgzs[@]} = 1 ] && [ -f "${tgzs[0]}" ] \
    || fail "cpack made $(ls "$work/out")"
deb=${debs[0]} tgz=${tgzs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = postdelta ] || fail "package name $(dpkg-deb -f "$deb" Package)"
depends=$(dpkg-deb -f "$deb" Depends)
want=("libc6 (" "fonts-ipafont-gothic | fonts-noto-cjk")
[ "$gui" = 1 ] && want+=("libqt6widgets6 (" "libcurl4 (")
for d in "${want[@]}"; do
    grep -qF -- "$d" <<<"$depends" || fail "Depends lacks \"$d\": $depends"
done

# Nothing in the control archive but the control file and the checksums: no maintainer script.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$control" = "control md5sums " ] || fail "the control archive holds $control"

# The same files in both, below /usr in the package.
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./usr/||' | sort >"$work/deb.list"
tar -tzf "$tgz" | grep -v '/$' | sed 's|^[^/]*/||' | sort >"$work/tgz.list"
diff "$work/deb.list" "$work/tgz.list" || fail "the package and the TGZ hold different trees"
grep -qx 'bin/lzhtool' "$work/deb.list" || fail "no bin/lzhtool in the package"
if [ "$gui" = 1 ]; then
    for f in bin/postdelta libexec/postdelta/PostDelta libexec/postdelta/UNLHA32.DLL libexec/httpgrab/HttpGrab \
             share/applications/org.example.PostDelta.desktop share/man/man1/lzhtool.1.gz; do
        grep -qxF "$f" "$work/deb.list" || fail "no $f in the package"
    done
fi

dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/lzhtool" --version | grep -q '^lzhtool ' || fail "the packaged lzhtool does not run"

if command -v lintian >/dev/null; then
    # lintian leaves cache files in its temporary folder: that is the test's own, removed at the end.
    mkdir "$work/tmp"
    TMPDIR="$work/tmp" lintian "$deb" >"$work/lintian.log" 2>&1 || true
    cat "$work/lintian.log"
    ! grep -Eq '^(E|W): ' "$work/lintian.log" || fail "lintian reports errors or warnings"
else
    echo "lintian is not installed: package not checked"
fi
echo "package OK: $(basename "$deb"), $(basename "$tgz")"
