# SPDX-License-Identifier: LGPL-2.1-or-later
# Sourced by the build scripts: compile through ccache when it is there,
# with its cache outside the clone, so that a fresh clone on the same
# machine (as CI makes one) builds again in a fraction of the time.
# Paths are hashed relative to the clone, so a clone in another folder hits
# the same cache; debug information then names the folder of the build that
# filled it.
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/lumafex/ccache}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  # CMake takes these as the default launchers of a new build folder.
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
