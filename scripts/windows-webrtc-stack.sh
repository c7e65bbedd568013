# The WebRTC stack of the Windows build: GStreamer's webrtcbin with libnice, DTLS, SCTP and
# SRTP, cross-built for MinGW from Debian's own source packages against the OpenSSL that
# scripts/setup-windows builds. Sourced by scripts/setup-windows, whose helpers (build_cached,
# fetch_source) and settings ($cache, $work, $triple, $jobs) it uses.
#
# Result, in $cache/gst-webrtc: headers, import libraries and pkg-config files to build against
# (the .pc files find their prefix relative to themselves), and runtime/, the DLLs a program
# needs beside it with the plugins in runtime/gstreamer-1.0 — stripped, and only those the
# plugins and libraries below need. GStreamer is built without its plugin registry: a program
# loads the plugins of its own folder and never looks at the computer's.

# The source packages, pinned: the cache entry is keyed by these (bookworm main; when the
# mirror no longer has one, the newest it has is built in its place and versions.txt says so).
webrtc_sources=(
  zlib=1:1.2.13.dfsg-1
  libffi=3.4.4-1
  pcre2=10.42-1
  glib2.0=2.74.6-2+deb12u9
  gstreamer1.0=1.22.0-2+deb12u1
  gst-plugins-base1.0=1.22.0-3+deb12u6
  libnice=0.1.21-1
  libsrtp2=2.5.0-3
  gst-plugins-good1.0=1.22.0-5+deb12u3
  gst-plugins-bad1.0=1.22.0-4+deb12u7
)

# The plugins webrtcbin needs for data channels: core elements (queue, funnel, capsfilter),
# appsrc/appsink, rtpbin with rtpfunnel (rtpmanager) and the rtpstorage that rtpbin makes for
# every session (rtp), libnice's ICE elements, DTLS, SCTP, SRTP.
webrtc_plugins=(coreelements app rtpmanager rtp nice dtls sctp srtp webrtc)

# The cache key: pinned versions, every function of this recipe, the OpenSSL build it links
# (its folder name carries its version and recipe) and the compiler.
webrtc_stack_key() {
  {
    printf '%s\n' "${webrtc_sources[@]}" "${webrtc_plugins[@]}"
    declare -f $(compgen -A function webrtc_)
    readlink "$cache/openssl"
    "$triple-gcc-posix" -dumpfullversion
    meson --version
  } | sha256sum | cut -c1-12
}

# Meson's view of the cross toolchain. Source paths are mapped away so no build folder ends up
# in the DLLs. Linked with -static: the MinGW runtime (libgcc, and winpthread, whose
# clock_gettime GStreamer uses) goes into the DLLs instead of DLLs of its own; meson names every
# library by its full path, so the stack's own DLLs are still linked as DLLs.
webrtc_cross_file() {
  local prefix="$1" build="$2"
  cat <<EOF
[binaries]
c = '$triple-gcc-posix'
cpp = '$triple-g++-posix'
ar = '$triple-gcc-ar-posix'
ranlib = '$triple-gcc-ranlib-posix'
strip = '$triple-strip'
windres = '$triple-windres'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = ['$prefix/lib/pkgconfig', '$build/openssl-pc']

[built-in options]
c_args = ['-ffile-prefix-map=$work/src=src', '-ffile-prefix-map=$build=build']
cpp_args = ['-ffile-prefix-map=$work/src=src', '-ffile-prefix-map=$build=build']
c_link_args = ['-static']
cpp_link_args = ['-static']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
}

# OpenSSL is linked statically into the DLLs that use it, but meson reads only Libs when it
# links a DLL: a copy of its .pc files with the Windows libraries it needs moved into Libs.
webrtc_openssl_pc() {
  local build="$1" pc
  mkdir -p "$build/openssl-pc" || return 1
  for pc in "$cache/openssl/lib/pkgconfig"/*.pc; do
    awk '/^Libs.private:/ { priv = priv " " substr($0, index($0, ":") + 1); next }
         { lines[n++] = $0 }
         END { for (i = 0; i < n; i++) { l = lines[i]; if (l ~ /^Libs:/) l = l priv; print l } }' \
      "$pc" >"$build/openssl-pc/$(basename "$pc")" || return 1
  done
}

# glib wants the proxy-libintl subproject, a download. No translations are shipped, so a
# stand-in whose functions return the text untranslated serves.
webrtc_libintl_standin() {
  local dir="$1"
  rm -f "$dir.wrap"
  mkdir -p "$dir" || return 1
  cat >"$dir/meson.build" <<'EOF'
project('proxy-libintl', 'c')
intl_dep = declare_dependency(include_directories : include_directories('.'))
EOF
  cat >"$dir/libintl.h" <<'EOF'
/* No message catalogues: every text comes back untranslated. */
#ifndef ZELK_LIBINTL_STANDIN_H
#define ZELK_LIBINTL_STANDIN_H
#include <locale.h>
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729
#endif
#define ZELK_FMT(n) __attribute__((format_arg(n)))
static inline ZELK_FMT(1) char *gettext(const char *m) { return (char *)m; }
static inline ZELK_FMT(2) char *dgettext(const char *d, const char *m) { (void)d; return (char *)m; }
static inline ZELK_FMT(2) char *dcgettext(const char *d, const char *m, int c) { (void)d; (void)c; return (char *)m; }
static inline ZELK_FMT(1) ZELK_FMT(2) char *ngettext(const char *m, const char *p, unsigned long n) { return (char *)(n == 1 ? m : p); }
static inline ZELK_FMT(2) ZELK_FMT(3) char *dngettext(const char *d, const char *m, const char *p, unsigned long n) { (void)d; return (char *)(n == 1 ? m : p); }
static inline ZELK_FMT(2) ZELK_FMT(3) char *dcngettext(const char *d, const char *m, const char *p, unsigned long n, int c) { (void)d; (void)c; return (char *)(n == 1 ? m : p); }
static inline char *textdomain(const char *d) { return (char *)(d ? d : "messages"); }
static inline char *bindtextdomain(const char *d, const char *dir) { (void)d; return (char *)dir; }
static inline char *bind_textdomain_codeset(const char *d, const char *c) { (void)d; return (char *)c; }
#undef ZELK_FMT
#endif
EOF
}

webrtc_meson() {
  local name="$1" prefix="$2" build="$3"
  shift 3
  meson setup "$build/$name" "$work/src/$name" --cross-file "$build/cross.ini" \
    --prefix "$prefix" --libdir lib --buildtype release -Doptimization=2 --wrap-mode nodownload "$@" &&
    meson compile -C "$build/$name" -j "$jobs" &&
    meson install -C "$build/$name" --no-rebuild
}

webrtc_autotools() {
  local name="$1" prefix="$2" build="$3"
  shift 3
  mkdir -p "$build/$name" &&
    (cd "$build/$name" &&
      "$work/src/$name/configure" --host="$triple" --prefix="$prefix" --libdir="$prefix/lib" \
        --disable-shared --enable-static CC="$triple-gcc-posix" AR="$triple-gcc-ar-posix" \
        RANLIB="$triple-gcc-ranlib-posix" CFLAGS="-O2 -ffile-prefix-map=$work/src=src" "$@" &&
      make -j "$jobs" && make install)
}

webrtc_zlib() {
  local prefix="$1" build="$2" src="$work/src/zlib" f
  mkdir -p "$build/zlib" "$prefix/include" "$prefix/lib/pkgconfig" || return 1
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
           inftrees trees uncompr zutil; do
    "$triple-gcc-posix" -O2 -c "$src/$f.c" -o "$build/zlib/$f.o" || return 1
  done
  "$triple-gcc-ar-posix" rcs "$prefix/lib/libz.a" "$build/zlib"/*.o &&
    cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/" || return 1
  local version
  version="$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$src/zlib.h")"
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: zlib\nDescription: zlib compression library\nVersion: %s\nLibs: -L${libdir} -lz\nCflags: -I${includedir}\n' \
    "$prefix" "$version" >"$prefix/lib/pkgconfig/zlib.pc"
}

webrtc_libffi() {
  local prefix="$1"
  webrtc_autotools libffi "$@" --disable-docs --disable-multi-os-directory || return 1
  # Its .pc file names the library without the folder it is in.
  sed -i 's|^Libs: -lffi|Libs: -L${libdir} -lffi|' "$prefix/lib/pkgconfig/libffi.pc"
}

webrtc_pcre2() {
  # Its own programs include the header as a DLL's user would, unless told it is static.
  webrtc_autotools pcre2 "$@" --disable-pcre2grep-libz --disable-pcre2grep-libbz2 CPPFLAGS=-DPCRE2_STATIC
}

webrtc_glib() {
  local standin="$work/src/glib2.0/subprojects/proxy-libintl"
  webrtc_libintl_standin "$standin" &&
    webrtc_meson glib2.0 "$@" -Dselinux=disabled -Dxattr=false -Dlibmount=disabled -Dman=false \
      -Dgtk_doc=false -Dtests=false -Dinstalled_tests=false -Dnls=disabled -Dsysprof=disabled \
      -Dlibelf=disabled -Ddtrace=false -Dsystemtap=false -Dglib_debug=disabled &&
    # glib's gi18n-lib.h includes it, and GStreamer includes that even without translations.
    cp "$standin/libintl.h" "$1/include/"
}

webrtc_gstreamer() {
  webrtc_meson gstreamer1.0 "$@" -Dauto_features=disabled -Dregistry=false \
    -Dptp-helper-permissions=none -Dpackage-origin=Debian
}

webrtc_gst_base() {
  webrtc_meson gst-plugins-base1.0 "$@" -Dauto_features=disabled -Dapp=enabled
}

webrtc_libnice() {
  webrtc_meson libnice "$@" -Dgstreamer=enabled -Dcrypto-library=openssl -Dgupnp=disabled \
    -Dexamples=disabled -Dtests=disabled -Dintrospection=disabled -Dgtk_doc=disabled
}

webrtc_libsrtp2() {
  webrtc_meson libsrtp2 "$@" -Ddefault_library=static -Dcrypto-library=openssl -Dtests=disabled \
    -Dpcap-tests=disabled -Ddoc=disabled
}

webrtc_gst_good() {
  webrtc_meson gst-plugins-good1.0 "$@" -Dauto_features=disabled -Drtpmanager=enabled -Drtp=enabled
}

webrtc_gst_bad() {
  webrtc_meson gst-plugins-bad1.0 "$@" -Dauto_features=disabled -Dwebrtc=enabled -Ddtls=enabled \
    -Dsctp=enabled -Dsctp-internal-usrsctp=enabled -Dsrtp=enabled
}

# The DLLs a file imports, by name.
webrtc_imports() {
  "$triple-objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

# runtime/: the plugins and every DLL of the prefix they need, directly or not. Anything else
# they import must be Windows' own: a MinGW runtime DLL (libgcc, winpthread) would be missing
# on the user's computer.
webrtc_runtime() {
  local prefix="$1" rt="$1/runtime" p dll
  rm -rf "$rt"
  mkdir -p "$rt/gstreamer-1.0" || return 1
  local queue=() seen=" "
  for p in "${webrtc_plugins[@]}"; do
    cp "$prefix/lib/gstreamer-1.0/libgst$p.dll" "$rt/gstreamer-1.0/" || return 1
    queue+=("$rt/gstreamer-1.0/libgst$p.dll")
  done
  while [ ${#queue[@]} -gt 0 ]; do
    local file="${queue[0]}"
    queue=("${queue[@]:1}")
    while read -r dll; do
      case "$seen" in *" ${dll,,} "*) continue ;; esac
      seen+="${dll,,} "
      if [ -e "$prefix/bin/$dll" ]; then
        cp "$prefix/bin/$dll" "$rt/" || return 1
        queue+=("$rt/$dll")
      elif compgen -G "/usr/$triple/lib/$dll" >/dev/null ||
           compgen -G "/usr/lib/gcc/$triple/*/$dll" >/dev/null; then
        echo "$file needs the MinGW runtime DLL $dll" >&2
        return 1
      fi
    done < <(webrtc_imports "$file")
  done
  "$triple-strip" --strip-unneeded "$rt"/*.dll "$rt"/gstreamer-1.0/*.dll &&
    # What a build copies beside its programs; written last, so builds notice a new stack.
    (cd "$rt" && find . -type f -printf '%P %s\n' | sort) >"$prefix/runtime.txt"
}

# build_cached builder: SRC is unused, the stack fetches its own sources. A subshell, so its
# environment stays its own.
webrtc_build() (
  local prefix="$2" build="$3" entry step
  mkdir -p "$prefix" "$build" || return 1
  # Debian's python3 for meson and the build scripts, whatever python3 comes first on PATH.
  export PATH="/usr/bin:$PATH" PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:$build/openssl-pc"
  unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
  webrtc_openssl_pc "$build" || return 1
  webrtc_cross_file "$prefix" "$build" >"$build/cross.ini" || return 1
  for entry in "${webrtc_sources[@]}"; do
    fetch_source "${entry%%=*}" "${entry#*=}"
    echo "${entry%%=*} $fetched_version" >>"$prefix/versions.txt"
  done
  for step in webrtc_zlib webrtc_libffi webrtc_pcre2 webrtc_glib webrtc_gstreamer webrtc_gst_base \
              webrtc_libnice webrtc_libsrtp2 webrtc_gst_good webrtc_gst_bad webrtc_runtime; do
    echo "== $step ($SECONDS s)"
    if ! "$step" "$prefix" "$build"; then
      echo "$step failed" >&2
      return 1
    fi
  done
  # pkg-config files that find the prefix from where they are, so a build may use them through
  # the stable link $cache/gst-webrtc.
  sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$prefix/lib/pkgconfig"/*.pc
  du -sh "$prefix/runtime"
)

build_webrtc_stack() {
  build_cached gst-webrtc "$(webrtc_stack_key)" webrtc_build debian
}
